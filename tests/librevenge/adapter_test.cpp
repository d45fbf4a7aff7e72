// The filter's host calls as librevenge callbacks: paragraph properties, spans, tabs,
// sections and characters, seen the way a document library receives them.
#include <algorithm>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/kit/document_builder.h"
#include "tests/librevenge/conversion.h"
#include "tests/librevenge/example_documents.h"

namespace iwptest {
namespace {

using iwpkit::DocumentBuilder;
namespace code = iwpkit::code;
using testing::ElementsAre;

// A document of one text stream holding these bytes as they stand, codes included. No attribute
// runs are given, so tests that need bold, underlines or scripts build their stream themselves.
std::vector<uint8_t> single(std::vector<uint8_t> text) {
    DocumentBuilder doc;
    doc.stream().bytes(text);
    return doc.build();
}

// A ruler with stops at columns 4 and 7 (864 and 1296 twips), spacing code `spacing`.
std::vector<uint8_t> ruler(uint8_t spacing = '1') {
    // Columns count from the byte after the spacing code, so three spaces and a tab put the first
    // stop at 4. The second is three columns on: 432 twips, or 0.3 inch, which is the distance
    // between 0.6000in and 0.9000in in the expected values below.
    return {code::formatLine, spacing, ' ', ' ', ' ', code::tab, ' ', ' ', code::tab, code::paragraphEnd};
}

// Puts a ruler in front of a paragraph's bytes. The left side is taken by value because it is the
// one that grows and is returned.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One string per paragraph, in the order they were opened. An empty paragraph stays in the list as
// an empty string, so comparisons also catch a paragraph too many or too few.
std::vector<std::string> texts(const DocumentRecorder& r) {
    std::vector<std::string> out;
    for (const RecordedParagraph& p : r.paragraphs) out.push_back(p.text());
    return out;
}

// The centre code is given for A alone; B follows without any code and must be back at the left,
// which shows that the alignment is reset at the paragraph end.
TEST(LibrevengeParagraphs, AlignmentHoldsForItsParagraphOnly) {
    auto r = recordDocument(single({code::center, 'A', code::paragraphEnd, 'B', code::paragraphEnd}));
    ASSERT_EQ(r.paragraphs.size(), 2u);
    EXPECT_EQ(r.paragraphs[0].properties["fo:text-align"], "center");
    EXPECT_EQ(r.paragraphs[1].properties["fo:text-align"], "left");
}

// An indent code moves the left margin to a stop, and the stops are then given relative to that
// margin: with the margin at 0.6, the stops at 0.6 and 0.9 become 0.0 and 0.3. When text comes
// before an indent, the first line is pulled back by the whole margin, to column zero, and the
// indent shows in the text as a tab. After a second indent the margin is 0.9, so the first stop
// lies left of it, at -0.3.
TEST(LibrevengeParagraphs, IndentsAndTabStopsMeasuredFromTheLeftMargin) {
    struct Case {
        const char* name;
        std::vector<uint8_t> paragraph;
        const char* marginLeft;
        const char* textIndent;
        const char* text;
        std::vector<std::string> stops;
    } cases[] = {
        {"no indent",
         {'A', code::tab, 'B', code::paragraphEnd},
         "0.0000in",
         "0.0000in",
         "A\tB",
         {"0.6000in", "0.9000in"}},
        {"indent first",
         {code::indent, 'A', code::paragraphEnd},
         "0.6000in",
         "0.0000in",
         "A",
         {"0.0000in", "0.3000in"}},
        {"indent after text",
         {'A', code::indent, 'B', code::paragraphEnd},
         "0.6000in",
         "-0.6000in",
         "A\tB",
         {"0.0000in", "0.3000in"}},
        {"second indent",
         {code::indent, 'A', code::indent, 'B', code::paragraphEnd},
         "0.9000in",
         "-0.9000in",
         "A\tB",
         {"-0.3000in", "0.0000in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = recordDocument(single(ruler() + c.paragraph));
        ASSERT_EQ(r.paragraphs.size(), 1u);
        // The reference is const, so properties are read with at(): a property that was not sent
        // throws and fails the test instead of being read as an empty string.
        const RecordedParagraph& p = r.paragraphs[0];
        EXPECT_EQ(p.properties.at("fo:margin-left"), c.marginLeft);
        EXPECT_EQ(p.properties.at("fo:text-indent"), c.textIndent);
        EXPECT_EQ(p.text(), c.text);
        std::vector<std::string> stops;
        for (const Properties& s : p.tabStops) stops.push_back(s.at("style:position"));
        EXPECT_EQ(stops, c.stops);
    }
}

// The paragraph reaches the first stop by a plain tab and the second by a decimal tab, so only the
// second stop may change its type. In the text both kinds of tab come out as '\t'.
TEST(LibrevengeParagraphs, DecimalTabMakesACharStopWithAFullStop) {
    auto r = recordDocument(single(ruler() + std::vector<uint8_t>{'A', code::tab, 'B', code::decimalTab, '1', '.', '5',
                                                                  code::paragraphEnd, 'C', code::paragraphEnd}));
    ASSERT_EQ(r.paragraphs.size(), 2u);
    const auto& stops = r.paragraphs[0].tabStops;
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].at("style:type"), "left");
    // A stop that is not a decimal one must not carry an alignment character at all, not even an
    // empty one.
    EXPECT_EQ(stops[0].count("style:char"), 0u);
    EXPECT_EQ(stops[1].at("style:type"), "char");
    EXPECT_EQ(stops[1].at("style:char"), ".");
    EXPECT_EQ(r.paragraphs[0].text(), "A\tB\t1.5");
    // The marks last for the rest of the read: the next paragraph keeps the decimal stop.
    EXPECT_EQ(r.paragraphs[1].tabStops.at(1).at("style:type"), "char");
}

// Single spacing and more as a share of single; less, which would print lines over each
// other, as single: a line at least as tall as the font.
TEST(LibrevengeParagraphs, LineSpacingAsAShareOfSingleAndNeverBelowIt) {
    // Each case names one of the two properties and leaves the other null, which stands for "must
    // not be sent". A share of single spacing goes out as a percentage, so '2' gives 200%; the
    // codes below single give a least height in points, which lets a line grow with its font.
    struct Case {
        uint8_t code;
        const char* lineHeight;
        const char* atLeast;
    } cases[] = {
        {'1', "100.0000%", nullptr}, {'2', "200.0000%", nullptr}, {'3', "300.0000%", nullptr},
        {'W', nullptr, "12.0000pt"}, {'H', nullptr, "12.0000pt"}, {'Q', nullptr, "12.0000pt"},
        {'0', nullptr, "12.0000pt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto r = recordDocument(single(ruler(c.code) + std::vector<uint8_t>{'A', code::paragraphEnd}));
        ASSERT_EQ(r.paragraphs.size(), 1u);
        const Properties& p = r.paragraphs[0].properties;
        // A property that is absent and a null expectation both turn into an empty string here, so
        // one comparison covers the value and the absence.
        EXPECT_EQ(p.count("fo:line-height") ? p.at("fo:line-height") : "", c.lineHeight ? c.lineHeight : "");
        EXPECT_EQ(p.count("style:line-height-at-least") ? p.at("style:line-height-at-least") : "",
                  c.atLeast ? c.atLeast : "");
    }
}

// The codes are looked up whole and are not sums of flags: 3 means subscript, not 1 and 2
// together. Code 12 is expected to change nothing, like 0.
TEST(LibrevengeSpans, AttributeCodesMapToBoldUnderlinesAndScripts) {
    struct Case {
        uint8_t code;
        Properties expected;
    } cases[] = {
        {0, {}},
        {1, {{"style:text-underline-type", "single"}}},
        {2, {{"style:text-underline-type", "double"}}},
        {3, {{"style:text-position", "sub 58%"}}},
        {6, {{"style:text-position", "super 58%"}}},
        {18, {{"fo:font-weight", "bold"}}},
        {22, {{"fo:font-weight", "bold"}, {"style:text-position", "sub 58%"}, {"style:text-underline-type", "single"}}},
        {26,
         {{"fo:font-weight", "bold"}, {"style:text-position", "super 58%"}, {"style:text-underline-type", "double"}}},
        {12, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        AttributedText t;
        // X stands between two other letters so that its run has a start and an end inside the
        // paragraph. For code 1 the run of X is stored as {0, 1}: later runs keep their length
        // less one.
        t.text("a").text("X", c.code).text("b").code(code::paragraphEnd);
        auto [first, later] = t.runs(true);
        std::vector<iwpkit::RunPair> pairs;
        // AttributedText gives its runs as standard pairs, while the builder takes its own
        // RunPair, so they are copied over one by one.
        for (auto [n, a] : later) pairs.push_back({n, a});
        DocumentBuilder doc;
        doc.stream().bytes(t.textBytes()).runs(first, pairs);
        auto r = recordDocument(doc.build());
        ASSERT_EQ(r.paragraphs.size(), 1u);
        // The span is found by its letter and not by its index, because the number of spans
        // differs: with code 0 the letters share one attribute and X need not have a span of its
        // own. The pointer refers into r, which outlives it.
        const RecordedSpan* x = nullptr;
        for (const RecordedSpan& s : r.paragraphs[0].spans)
            if (s.text.find('X') != std::string::npos) x = &s;
        ASSERT_NE(x, nullptr);
        // Only the three properties that attributes control are copied, so others the span may
        // carry, such as its font, don't disturb the comparison. Expecting {} therefore means that
        // none of the three was sent.
        Properties got;
        for (const char* key : {"fo:font-weight", "style:text-position", "style:text-underline-type"})
            if (x->properties.count(key)) got[key] = x->properties.at(key);
        EXPECT_EQ(got, c.expected);
    }
}

// Both paragraphs lie in the same run, so any difference between their spans comes from the
// paragraph end and not from the attribute table.
TEST(LibrevengeSpans, ScriptsEndAtTheParagraphEndAndBoldRunsOn) {
    struct Case {
        uint8_t code;
        const char* key;
        const char* first;
        bool second;
    } cases[] = {
        {6, "style:text-position", "super 58%", false},
        {3, "style:text-position", "sub 58%", false},
        {18, "fo:font-weight", "bold", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        // One run over both paragraphs: "A", 131, "B", 131 after a plain "x".
        DocumentBuilder doc;
        // The first run covers one byte, the 'x'. The later run's 3 means four bytes, as its
        // length is stored less one, and reaches the last paragraph end.
        doc.stream().bytes({'x', 'A', code::paragraphEnd, 'B', code::paragraphEnd}).runs(1, {{3, c.code}});
        auto r = recordDocument(doc.build());
        ASSERT_EQ(r.paragraphs.size(), 2u);
        // The last span is the one with the attributed letter: in the first paragraph a span for
        // the plain 'x' comes before it. A missing property reads as an empty string here and
        // fails the comparison.
        EXPECT_EQ(r.paragraphs[0].spans.back().properties[c.key], c.first);
        EXPECT_EQ(r.paragraphs[1].spans.back().properties.count(c.key) == 1, c.second);
    }
}

// The empty third paragraph is what follows the last paragraph end of the first stream, before the
// next stream begins. The second stream has no paragraph end, and the stream break closes its
// paragraph. The last stream does end with one, yet adds no empty paragraph.
TEST(LibrevengeSections, OneSectionPerTextStream) {
    auto r = recordDocument(streamsDocument());
    EXPECT_EQ(r.sections, 3u);
    EXPECT_THAT(texts(r), ElementsAre("First stream", "Its text ends with a paragraph end.", "",
                                      "Second stream, underlined to its end without a paragraph end", "Third stream."));
    std::vector<size_t> sectionOf;
    for (const RecordedParagraph& p : r.paragraphs) sectionOf.push_back(p.section);
    EXPECT_THAT(sectionOf, ElementsAre(1, 1, 1, 2, 3));
    // Sections close before the next opens; the document frame comes first and last.
    std::vector<std::string> frame;
    // Matching on parts of names also picks up calls such as defineSectionStyle, so the exact list
    // shows that none of those were made either.
    for (const std::string& c : r.calls)
        if (c.find("Section") != std::string::npos || c.find("Document") != std::string::npos ||
            c.find("PageSpan") != std::string::npos)
            frame.push_back(c);
    EXPECT_THAT(frame, ElementsAre("setDocumentMetaData", "startDocument", "openPageSpan", "openSection",
                                   "closeSection", "openSection", "closeSection", "openSection", "closeSection",
                                   "closePageSpan", "endDocument"));
}

// '<' and '&' arrive as they are, since escaping is the work of whoever writes markup. Bytes
// without a printable character in the charset become U+FFFD: 128 and 155 do so in latin1 but are
// letters or signs in cp437, and 127 does so in both. The special code becomes a soft hyphen, with
// the z after it kept.
TEST(LibrevengeText, CharactersThroughTheCharsetAndNothingUnsafe) {
    std::vector<uint8_t> text = {'<', '&', 128, 155, 225, 127, code::special, 'z', code::paragraphEnd};
    struct Case {
        const char* charset;
        const char* expected;
    } cases[] = {
        {"latin1", "<&\uFFFD\uFFFD\u00E1\uFFFD\u00ADz"},
        {"cp437", "<&\u00C7\u00A2\u00DF\uFFFD\u00ADz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        auto r = recordDocument(single(text), c.charset);
        ASSERT_EQ(r.paragraphs.size(), 1u);
        EXPECT_EQ(r.paragraphs[0].text(), c.expected);
    }
}

// The text is 1000 bytes over the limit, so it must come as two paragraphs, and "End." as the
// third. The first piece has to be nearly full, within 1000 bytes of the limit, so that the text
// is not cut up more than needed.
TEST(LibrevengeText, AParagraphTooLongToHoldGoesOutInPieces) {
    const size_t limit = iwphost::LibrevengeAdapter::maxParagraphBytes;
    auto r = recordDocument(longParagraphDocument(limit + 1000));
    ASSERT_EQ(r.paragraphs.size(), 3u);
    const std::string whole = r.paragraphs[0].text() + r.paragraphs[1].text();
    ASSERT_EQ(whole.size(), limit + 1000);
    // A sample is enough, and the step suits the pattern: 4099 leaves 17 when divided by 26, so
    // successive samples fall on different letters and a shifted piece would show. ASSERT stops at
    // the first mismatch instead of reporting each one.
    for (size_t k = 0; k < whole.size(); k += 4099) ASSERT_EQ(whole[k], 'a' + k % 26) << k;
    EXPECT_LE(r.paragraphs[0].text().size(), limit);
    EXPECT_GT(r.paragraphs[0].text().size(), limit - 1000);
    EXPECT_EQ(r.paragraphs[2].text(), "End.");
}

// A limit on text bytes alone would not hold here, as the text is only 80000 bytes but the spans
// take far more room. The test counts 32 bytes a span, or 1280000 for 40000 of them, and wants
// each piece below the limit by that measure.
TEST(LibrevengeText, TabsBetweenEveryCharacterAreBoundedToo) {
    // 40000 characters with a tab after each: a span apiece, far more than the limit.
    std::vector<uint8_t> bytes;
    std::string expected;
    for (size_t k = 0; k < 40000; ++k) {
        bytes.push_back(static_cast<uint8_t>('a' + k % 26));
        bytes.push_back(code::tab);
        expected += static_cast<char>('a' + k % 26);
        expected += '\t';
    }
    bytes.push_back(code::paragraphEnd);
    auto r = recordDocument(single(bytes));
    ASSERT_GT(r.paragraphs.size(), 1u);
    std::string whole;
    for (const RecordedParagraph& p : r.paragraphs) {
        whole += p.text();
        EXPECT_LT(p.spans.size() * 32, iwphost::LibrevengeAdapter::maxParagraphBytes);
    }
    // Joined again, the pieces must give the exact input, so no character or tab is lost or
    // doubled where one paragraph ends and the next begins.
    EXPECT_EQ(whole, expected);
}

TEST(LibrevengeText, MemoParagraphsAreTheLinesOfItsText) {
    std::ifstream file(IWP_EXAMPLES_DIR "/memo.iwp", std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named memo and not a vector.
    std::vector<uint8_t> memo((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::ifstream expected(IWP_EXAMPLES_DIR "/memo.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(expected, line);) lines.push_back(line);
    // If the text file could not be opened, the list would be empty; this stops the test there,
    // with the cause in plain sight, before the document is compared with nothing.
    ASSERT_FALSE(lines.empty());
    auto r = recordDocument(memo);
    EXPECT_EQ(texts(r), lines);
    EXPECT_EQ(r.sections, 2u);
    EXPECT_EQ(r.paragraphs[0].properties["fo:text-align"], "center");
    EXPECT_EQ(r.paragraphs[0].spans.at(0).properties["fo:font-weight"], "bold");
}

// The generator's budget: each paragraph is charged before it is sent, a style once per
// set of properties, and the first paragraph that does not fit ends what is sent.
TEST(LibrevengeBudget, ChargesEachParagraphAndEachStyleOnce) {
    // A, B and D share their properties; C is centred, a second style.
    const auto file = single({'A', code::paragraphEnd, 'B', code::paragraphEnd, code::center, 'C', code::paragraphEnd,
                              'D', code::paragraphEnd});
    // A paragraph costs 1 and a new style 1000. A brings the sum to 1001, B to 1002, C with its
    // second style to 2003, and D, whose style is already paid for, to 2004. A budget equal to the
    // sum still fits, while 1000 is too little for A itself.
    struct Case {
        size_t bytes;
        std::vector<std::string> sent;
    } cases[] = {{2004, {"A", "B", "C", "D"}}, {2003, {"A", "B", "C"}}, {1002, {"A", "B"}}, {1000, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        DocumentRecorder recorder;
        auto io = iwphost::memoryHostIo(file);
        iwphost::LibrevengeAdapter adapter(recorder, charset("latin1"), {},
                                           {.bytes = c.bytes, .perParagraph = 1, .perStyle = 1000});
        // The read itself succeeds even when the budget runs out; with a bare adapter the shortage
        // shows in overBudget() and in the result of finish().
        ASSERT_TRUE(iwphost::runFilterInto(iwpkit::linkedFilter(), io->hostIo(), adapter).ok());
        EXPECT_EQ(texts(recorder), c.sent);
        const bool over = c.sent.size() < 4;
        EXPECT_EQ(adapter.overBudget(), over);
        auto done = adapter.finish();
        EXPECT_EQ(done.ok(), !over);
        // A document over its budget is never ended, so no generator writes it out.
        EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "endDocument"), over ? 0 : 1);
    }
}

TEST(LibrevengeBudget, TabsSpansAndTextAreChargedAtTheirCost) {
    // One paragraph: a span of 2048 bytes, a tab, then a span of one byte.
    std::vector<uint8_t> text(2048, 'x');
    // The braces give the three values one type, which the list needs to be deduced; code::tab and
    // 'y' by themselves may differ.
    for (uint8_t c : {uint8_t{code::tab}, uint8_t{'y'}, uint8_t{code::paragraphEnd}}) text.push_back(c);
    DocumentRecorder recorder;
    auto io = iwphost::memoryHostIo(single(text));
    // Each charge has a different size, so a wrong sum points to its cause. The text price of 512
    // per KiB is half a byte for each byte, perStyleStop is zero to keep the ruler's stops out of
    // the sum, and the budget is far above the 2162 expected, so nothing is cut.
    iwphost::LibrevengeAdapter adapter(recorder, charset("latin1"), {},
                                       {.bytes = 1u << 20,
                                        .perParagraph = 7,
                                        .perStyle = 100,
                                        .perStyleStop = 0,
                                        .perSpan = 10,
                                        .perTab = 1000,
                                        .perTextKiB = 512});
    ASSERT_TRUE(iwphost::runFilterInto(iwpkit::linkedFilter(), io->hostIo(), adapter).ok());
    // 7 + 100 + three spans, the tab, and 2049 bytes at half a byte each, rounded up.
    EXPECT_EQ(adapter.charged(), 7u + 100 + 3 * 10 + 1000 + 1024 + 1);
}

// A writer over its budget stops the reading at the next paragraph end, and writes nothing.
TEST(LibrevengeBudget, AWriterOverItsBudgetStopsAndWritesNothing) {
    // Four thousand small paragraphs, each with a tab, make a file that is short to read but dear
    // to generate.
    std::vector<uint8_t> text;
    for (int k = 0; k < 4000; ++k) text.insert(text.end(), {'a', code::tab, code::paragraphEnd});
    const auto file = single(text);
    for (auto format : {iwphost::LibrevengeFormat::odt, iwphost::LibrevengeFormat::fodt}) {
        SCOPED_TRACE(std::string(iwphost::extensionOf(format)));
        std::ostringstream out;
        auto io = iwphost::memoryHostIo(file);
        auto writer = iwphost::makeLibrevengeWriter(format, out, charset("latin1"),
                                                    {.limits = {.generatorBytes = 1u << 20}});
        auto reads = iwphost::runFilterInto(iwpkit::linkedFilter(), io->hostIo(), *writer);
        // Unlike the bare adapter, the writer makes the read fail, and the error carries the
        // adapter's own message. The result must be known to be a failure before error() is read.
        ASSERT_FALSE(reads.ok());
        EXPECT_EQ(reads.error().message, iwphost::LibrevengeAdapter::overBudgetMessage);
        EXPECT_TRUE(writer->stopped());
        // This bound depends on the price of a paragraph: 1 MiB spread over 1000 paragraphs is
        // about 1049 bytes each. If the charges were lowered below that, the limit here would have
        // to change too.
        EXPECT_LT(writer->paragraphBreaks(), 1000u) << "the reading goes on after the budget is spent";
        EXPECT_FALSE(writer->finish().ok());
        EXPECT_TRUE(out.str().empty());
        // Within a budget the same document is written as without one.
        std::ostringstream bounded;
        // The second run needs its own HostIo and writer, since the first pair has already been
        // read from and stopped.
        auto io2 = iwphost::memoryHostIo(file);
        auto roomy = iwphost::makeLibrevengeWriter(format, bounded, charset("latin1"),
                                                   {.limits = {.generatorBytes = 256u << 20}});
        ASSERT_TRUE(iwphost::runFilterInto(iwpkit::linkedFilter(), io2->hostIo(), *roomy).ok());
        ASSERT_TRUE(roomy->finish().ok());
        // The comparison is byte for byte, zipped odt included, so it also needs a writer to give
        // the same bytes for the same document each time.
        EXPECT_EQ(bounded.str(), writeDocument(format, file));
    }
}

}  // namespace
}  // namespace iwptest
