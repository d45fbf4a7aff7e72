// The librevenge writers: every format's output is well formed for any input byte,
// the package is laid out as ODF readers expect, the raw view reaches the stream and not
// the process's standard output, and a failed write is reported.
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "formats/html_writer.h"
#include "formats/registry.h"
#include "librevenge/register_formats.h"
#include "tests/kit/document_builder.h"
#include "tests/librevenge/conversion.h"
#include "tests/librevenge/example_documents.h"

namespace iwptest {
namespace {

using iwphost::LibrevengeFormat;

// odt is left out because its output is a ZIP package, whose bytes are not meant to be UTF-8 text.
constexpr LibrevengeFormat textFormats[] = {LibrevengeFormat::fodt, LibrevengeFormat::html, LibrevengeFormat::raw};

// Every byte value a text can hold, each alone between letters, in one paragraph per 16.
std::vector<uint8_t> everyByteDocument() {
    // The bytes go into the stream raw, so those that are codes act as codes and may break or
    // format the text instead of showing as characters.
    iwpkit::DocumentBuilder doc;
    std::vector<uint8_t> text;
    for (int b = 0; b < 256; ++b) {
        if (b == iwpkit::code::formatLine) continue;  // a ruler would swallow the bytes after it
        text.push_back('x');
        text.push_back(static_cast<uint8_t>(b));
        // Closes a row after 0x0F, 0x1F and so on up to 0xFF, so the last byte value also ends its
        // paragraph and no text is left open at the end.
        if (b % 16 == 15) text.push_back(iwpkit::code::paragraphEnd);
    }
    doc.stream().bytes(text);
    return doc.build();
}

TEST(LibrevengeWriters, OutputIsValidUtf8WithoutControlCharactersForEveryByte) {
    // Two charsets, three formats and two documents give twelve conversions; the trace below names
    // the charset and format of one that fails.
    for (const char* cs : {"latin1", "cp437"})
        for (LibrevengeFormat f : textFormats)
            for (const auto& file : {everyByteDocument(), layoutDocument()}) {
                SCOPED_TRACE(std::string(cs) + " " + std::string(iwphost::extensionOf(f)));
                std::string out = writeDocument(f, file, cs);
                // An empty string would pass the checks below without testing anything, so it
                // stops the test here.
                ASSERT_FALSE(out.empty());
                EXPECT_EQ(iwphost::invalidUtf8At(out), std::string::npos);
                for (char ch : out) {
                    // Where char is signed, a UTF-8 byte such as 0xC3 would read as -61 and count
                    // as below 0x20; the cast keeps it at 195.
                    auto b = static_cast<unsigned char>(ch);
                    if (b < 0x20 && b != '\n' && b != '\t') ADD_FAILURE() << "control byte " << int(b);
                }
                // The checks above cannot see a C1 control: C2 80 is well-formed UTF-8 and both of
                // its bytes are above 0x1F. It has to be looked for by its encoding.
                EXPECT_EQ(out.find("\xC2\x80"), std::string::npos);  // U+0080, the first C1 control
            }
}

TEST(LibrevengeWriters, MarkupInTheTextIsEscaped) {
    // The source text already holds an escaped ampersand, so its own & is escaped again and comes
    // out as &amp;amp;. The two formats differ on the double quote: the flat document leaves it as
    // it is in text, while HTML writes &quot;.
    std::string fodt = writeDocument(LibrevengeFormat::fodt, layoutDocument());
    EXPECT_NE(fodt.find("Markup: &lt;a href=\"x\"&gt;&amp;amp;&lt;/a&gt; 'quoted'"), std::string::npos);
    std::string html = writeDocument(LibrevengeFormat::html, layoutDocument());
    EXPECT_NE(html.find("Markup: &lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt; 'quoted'"), std::string::npos);
    EXPECT_EQ(html.find("<a href"), std::string::npos);
}

TEST(LibrevengeWriters, FlatDocumentCarriesTheParagraphProperties) {
    std::string fodt = writeDocument(LibrevengeFormat::fodt, layoutDocument());
    // rfind with position 0 can match only at the start, so this is a test for a prefix and does
    // not search the document.
    EXPECT_EQ(fodt.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document", 0), 0u);
    // A margin of 1 inch with a text indent of -1 inch is a hanging paragraph: its first line
    // starts at 1 - 1 = 0 and the later ones at 1 inch. The char type with "." is a decimal tab
    // stop, and 200% is double spacing. Each piece is looked for anywhere in the document, so this
    // does not show that they sit on the right paragraphs.
    for (const char* piece : {"fo:text-align=\"center\"", "fo:margin-left=\"1.0000in\"", "fo:text-indent=\"-1.0000in\"",
                              "style:type=\"char\"", "style:char=\".\"", "fo:line-height=\"200.0000%\"",
                              "style:text-underline-type=\"double\"", "style:text-position=\"super 58%\"",
                              "fo:font-weight=\"bold\"", "<text:tab/>"})
        EXPECT_NE(fodt.find(piece), std::string::npos) << piece;
}

// The page's font in every span of the OpenDocument and on the HTML page, with a chain of
// ten-pitch faces after it; a name is data, which cannot leave the CSS string or the
// style element.
TEST(LibrevengeWriters, ThePageFontIsSetAndItsNameStaysData) {
    const std::string fodt = writeDocument(LibrevengeFormat::fodt, layoutDocument());
    EXPECT_NE(fodt.find("<style:font-face style:name=\"Liberation Mono\""), std::string::npos);
    EXPECT_NE(fodt.find("fo:font-size=\"12.0000pt\""), std::string::npos);
    // The page font has to replace any other default: one style that still named this face would
    // fail here.
    EXPECT_EQ(fodt.find("Liberation Serif"), std::string::npos);
    const std::string html = writeDocument(LibrevengeFormat::html, layoutDocument());
    EXPECT_NE(html.find("font-family: \"Liberation Mono\", \"Courier New\", Courier, monospace; font-size: 12.0000pt;"),
              std::string::npos);

    // The name holds a double quote, which would end a CSS string, and a closing style tag, which
    // an HTML parser obeys even inside a CSS string.
    const iwphost::PageFont hostile{"Evil\"</style><script>x()</script>", 10.5};
    const std::string page = writeDocument(LibrevengeFormat::html, layoutDocument(), "latin1", hostile);
    // In the CSS string the quote becomes \" and each < becomes the hex escape \3c, whose trailing
    // space ends the escape so that the next character cannot be read as another hex digit. The
    // fallback faces still follow the name, and 10.5 points is printed with four decimals.
    EXPECT_NE(page.find("font-family: \"Evil\\\"\\3c /style>\\3c script>x()\\3c /script>\", \"Liberation Mono\", "
                        "\"Courier New\", Courier, monospace; font-size: 10.5000pt;"),
              std::string::npos);
    EXPECT_EQ(page.find("<script>x()"), std::string::npos);
    // Here the same name is an XML attribute value, so it needs entities instead of CSS escapes.
    const std::string flat = writeDocument(LibrevengeFormat::fodt, layoutDocument(), "latin1", hostile);
    EXPECT_NE(flat.find("style:font-name=\"Evil&quot;&lt;/style&gt;&lt;script&gt;x()&lt;/script&gt;\""),
              std::string::npos);
}

TEST(LibrevengeWriters, PackageBeginsWithItsUncompressedMimetypeAndIsReproducible) {
    std::string odt = writeDocument(LibrevengeFormat::odt, layoutDocument());
    // The checks below read up to byte 77 (30 + 8 + 39), and substr throws when its start lies
    // past the end, so a short output stops the test first.
    ASSERT_GT(odt.size(), 100u);
    EXPECT_EQ(odt.substr(0, 4), std::string("PK\x03\x04", 4));
    // Bytes 8 and 9 of a ZIP local file header hold the compression method, low byte first; 0
    // means stored.
    EXPECT_EQ(odt[8] | (odt[9] << 8), 0) << "mimetype must be stored";
    // The file name starts at byte 30 of the header. The 8 letters of "mimetype" are followed at
    // once by its 39 bytes of content, which holds only if the entry has no extra field.
    EXPECT_EQ(odt.substr(30, 8 + 39), "mimetypeapplication/vnd.oasis.opendocument.text");
    // ZIP keeps entry names uncompressed in its headers, so a plain search finds them even if the
    // parts themselves are compressed.
    for (const char* part : {"content.xml", "styles.xml", "meta.xml", "settings.xml", "META-INF/manifest.xml"})
        EXPECT_NE(odt.find(part), std::string::npos) << part;
    // A second conversion must give the same bytes, so nothing that changes from run to run, such
    // as the current time, may enter the package.
    EXPECT_EQ(writeDocument(LibrevengeFormat::odt, layoutDocument()), odt);
}

TEST(LibrevengeWriters, HtmlHasATabSpanPerTabAndTheStopsOfEachParagraph) {
    std::string html = writeDocument(LibrevengeFormat::html, layoutDocument());
    size_t tabs = 0;
    // Searching again from at + 1 steps past the match just counted; without it the loop would
    // find the same span for ever.
    for (size_t at = html.find("class=\"tab\""); at != std::string::npos; at = html.find("class=\"tab\"", at + 1))
        tabs += 1;
    EXPECT_EQ(tabs, 8u);  // two in each of the three rows, one in each of the two hanging paragraphs
    // The stops are in inches, separated by commas, and a trailing d marks a decimal stop: here
    // plain at 1 and 4.2, decimal at 2.6.
    EXPECT_NE(html.find("data-tabs=\"1.0000,2.6000d,4.2000\""), std::string::npos);
    EXPECT_NE(html.find("text-align: center;"), std::string::npos);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("</html>\n"), std::string::npos);
}

TEST(LibrevengeWriters, RawViewGoesToTheStreamEvenFromSeveralThreads) {
    // The capture covers the whole process, so it also catches what the threads print. It has to
    // start before the first conversion and be read after the last thread has ended.
    testing::internal::CaptureStdout();
    std::string alone = writeDocument(LibrevengeFormat::raw, layoutDocument());
    // Sized before the threads start, because each one keeps a reference to its own element;
    // growing the vector later would leave those references dangling.
    std::vector<std::string> outs(4);
    {
        std::vector<std::thread> threads;
        for (std::string& out : outs)
            threads.emplace_back([&out] { out = writeDocument(LibrevengeFormat::raw, layoutDocument()); });
        // Joining comes before the results are read and before the vector goes away, since
        // destroying a thread that is still joinable ends the process.
        for (std::thread& t : threads) t.join();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(alone.rfind("setDocumentMetaData(", 0), 0u);
    EXPECT_NE(alone.find("insertTab()"), std::string::npos);
    EXPECT_NE(alone.find("openSection("), std::string::npos);
    EXPECT_NE(alone.find("endDocument()"), std::string::npos);
    // Any mixing of output between concurrent conversions would make one of the four differ from
    // the one that ran alone.
    for (const std::string& out : outs) EXPECT_EQ(out, alone);
}

TEST(LibrevengeWriters, AFailedWriteIsReported) {
    for (LibrevengeFormat f :
         {LibrevengeFormat::odt, LibrevengeFormat::fodt, LibrevengeFormat::html, LibrevengeFormat::raw}) {
        SCOPED_TRACE(std::string(iwphost::extensionOf(f)));
        // Opening fails because the directory does not exist, so the stream is in a failed state
        // from the start and whatever is written to it is dropped.
        std::ofstream out("/nonexistent-dir/output");
        auto io = iwphost::memoryHostIo(layoutDocument());
        auto writer = iwphost::makeLibrevengeWriter(f, out, charset("latin1"));
        // The filter run itself still succeeds; the lost output shows up in finish(). A caller
        // therefore has to check both results, as a good run does not mean that the document was
        // written.
        ASSERT_TRUE(iwphost::runFilterInto(iwpkit::linkedFilter(), io->hostIo(), *writer).ok());
        auto done = writer->finish();
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().message, "cannot write the output");
    }
}

TEST(LibrevengeWriters, TheRegistryKnowsThemOnlyOnceRegistered) {
    using iwphost::Format;
    // html is missing here because the core has its own writer for it, which is checked separately
    // below.
    constexpr Format throughLibrevenge[] = {Format::odt, Format::fodt, Format::raw};
    const auto& latin1 = **iwphost::charsetNamed("latin1");
    // This binary registers nowhere else, so the core alone answers first.
    for (Format f : throughLibrevenge) {
        std::ostringstream out;
        // These checks must come before the registration, which outlasts this block: a test that
        // registered the formats earlier in the same process would make them fail.
        EXPECT_FALSE(iwphost::isBuiltIn(f));
        auto writer = iwphost::makeWriter(f, out, latin1);
        ASSERT_FALSE(writer);
        EXPECT_NE(writer.error().message.find("is not built in"), std::string::npos);
    }
    iwphost::registerLibrevengeFormats();
    // A registration cannot take the core's own formats: html stays the core's writer.
    iwphost::registerFormatWriters(Format::text, {});
    EXPECT_TRUE(iwphost::isBuiltIn(Format::text));
    std::ostringstream page;
    auto html = iwphost::makeWriter(Format::html, page, latin1);
    ASSERT_TRUE(html);
    EXPECT_NE(dynamic_cast<iwphost::HtmlWriter*>(html->get()), nullptr);
    // Matched by index with throughLibrevenge above, so the two lists must keep the same order.
    constexpr LibrevengeFormat writers[] = {LibrevengeFormat::odt, LibrevengeFormat::fodt, LibrevengeFormat::raw};
    for (size_t i = 0; i < std::size(throughLibrevenge); ++i) {
        const Format f = throughLibrevenge[i];
        SCOPED_TRACE(std::string(iwphost::formatInfo(f).name));
        EXPECT_TRUE(iwphost::isBuiltIn(f));
        std::ostringstream out;
        auto writer = iwphost::makeWriter(f, out, latin1);
        ASSERT_TRUE(writer);
        // No document is sent to the writer, yet finishing it must still produce output.
        ASSERT_TRUE((*writer)->finish());
        ASSERT_FALSE(out.str().empty());
        if (f == Format::odt) {
            EXPECT_EQ(out.str().substr(0, 2), "PK");
        }
        EXPECT_EQ(iwphost::registrationsFor(f).size(), iwphost::librevengeRegistrations(writers[i]).size());
    }
    for (Format f : {Format::pdf, Format::docx}) {
        // Being built in does not promise a writer: for these two formats makeWriter still returns
        // an error, which points to LibreOffice.
        EXPECT_TRUE(iwphost::isBuiltIn(f));
        std::ostringstream out;
        auto writer = iwphost::makeWriter(f, out, latin1);
        ASSERT_FALSE(writer);
        EXPECT_NE(writer.error().message.find("written through LibreOffice"), std::string::npos);
    }
}

// The html format is written without librevenge, straight into its buffer; the generator
// on librevenge's interface, fed through the adapter, writes the same page byte for byte.
using Calls = std::function<void(iwphost::DocumentWriter&)>;

std::pair<std::string, std::string> bothPages(const Calls& calls, const char* cs = "latin1",
                                              const iwphost::WriterSettings& settings = {}) {
    // The same calls are played twice, once into each writer, so a Calls function must produce the
    // same sequence each time it is invoked. Both writers get the same charset and settings, which
    // leaves the code that writes the page as the one difference.
    std::ostringstream direct, throughLibrevenge;
    iwphost::HtmlWriter writer(direct, charset(cs), settings);
    auto generated = iwphost::makeLibrevengeWriter(LibrevengeFormat::html, throughLibrevenge, charset(cs), settings);
    calls(writer);
    calls(*generated);
    // Both must be finished before the streams are read. EXPECT is used because the ASSERT macros
    // return without a value and so cannot stand in a function that returns one.
    EXPECT_TRUE(writer.finish().ok());
    EXPECT_TRUE(generated->finish().ok());
    return {direct.str(), throughLibrevenge.str()};
}

Calls filterOn(const std::vector<uint8_t>& file) {
    // The bytes are captured by copy because the returned function outlives the caller's temporary
    // vector. Each invocation opens its own input and so starts from the beginning. The result of
    // the run is dropped: if a run ends early, the pages are still compared on the calls that were
    // made.
    return [file](iwphost::DocumentWriter& writer) {
        auto io = iwphost::memoryHostIo(file);
        (void)iwphost::runFilterInto(iwpkit::linkedFilter(), io->hostIo(), writer);
    };
}

// Host calls in any order, some of which the filter never makes: attributes set at every
// character and to what they were, stops outside a list, spacing below single, a code
// above 255, content after the document's end.
Calls randomCalls(unsigned seed) {
    return [seed](iwphost::DocumentWriter& w) {
        // Seeded inside the lambda, so the second writer receives the same calls as the first; a
        // generator kept outside would carry on where the first run stopped.
        std::mt19937 random(seed);
        const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        constexpr int32_t attributes[] = {2, 4, 5, 10, 11, 3};
        // 240 is single spacing; the list also holds smaller values, zero and a negative one.
        constexpr int32_t spacings[] = {0, 60, 120, 180, 240, 300, 480, 720, -20};
        for (int k = 0; k < 6000; ++k) {
            // The ranges below are percentages: 0 to 54 sends a character, 55 to 61 a special, 62
            // to 71 an attribute and so on. 95 to 99 sends nothing, nor does 94 in the first 5001
            // steps; after that 94 ends the document, about ten times in the 999 steps left, so
            // that content after the end is tested too.
            const int what = pick(100);
            if (what < 55)
                w.emitChar(pick(40) == 0 ? 300u + static_cast<uint32_t>(pick(9)) : static_cast<uint32_t>(pick(256)));
            else if (what < 62)
                w.emitSpecial(static_cast<uint32_t>(std::array{1, 1, 4, 6, 2}[static_cast<size_t>(pick(5))]));
            else if (what < 72) w.setFormat(formatAttribute, attributes[pick(6)], pick(2), 0);
            else if (what < 80) w.emitBreak(breakParagraph, 0);
            else if (what < 83) w.setFormat(formatAlignment, 1 + 2 * pick(2), 0, 0);
            else if (what < 86) w.setFormat(formatIndent, pick(2000), 0, pick(2000));
            else if (what < 88) w.setLineSpacing(0, spacings[pick(9)], 0, 0);
            else if (what < 90) w.setFormat(pick(2) ? formatTabListOpen : formatTabListClose, 0, 0, 0);
            else if (what < 94)
                w.emitTabStop({.type = pick(2) ? 4 : 1, .alignChar = 0, .leaderChar = 32, .position = pick(9000)});
            else if (what < 95 && k > 5000) w.emitBreak(breakDocument, 0);
        }
    };
}

TEST(HtmlWriter, WritesThePageOfTheLibrevengeGenerator) {
    iwphost::WriterSettings named;
    // Holds quotes, markup, a control character and the byte 0xFF, which cannot occur in UTF-8, so
    // both writers have to treat an awkward name alike.
    named.origin.sourceName = "a \"<b>\" & \x01\xFF.iwp";
    named.origin.generator = "iwpconv <test>";
    named.font = {.name = "Courier New", .sizePoints = 10.5};
    struct Case {
        std::string name;
        Calls calls;
        const char* charset = "latin1";
        iwphost::WriterSettings settings = {};
    } cases[] = {
        {"every byte, latin1", filterOn(everyByteDocument())},
        {"every byte, cp437", filterOn(everyByteDocument()), "cp437"},
        {"layout, named, in another font", filterOn(layoutDocument()), "latin1", named},
        {"streams", filterOn(streamsDocument())},
        {"a paragraph longer than it may hold",
         filterOn(longParagraphDocument(iwphost::HtmlWriter::maxParagraphBytes + 1000))},
        {"nothing at all", [](iwphost::DocumentWriter&) {}},
        {"a tab and an attribute at every character, then a long run",
         [](iwphost::DocumentWriter& w) {
             // Codes 2, 3 and 4 take turns while k % 2 alternates, so each code is switched every
             // third step: code 2 gets 0 at k = 0, 1 at k = 3 and 0 at k = 6. A tab follows every
             // third character.
             for (int k = 0; k < 60000; ++k) {
                 w.setFormat(formatAttribute, 2 + (k % 3), k % 2, 0);
                 w.emitChar('a' + k % 26);
                 if (k % 3 == 0) w.emitSpecial(specialTab);
             }
             // A million and a half characters without a break; the & at every 97th grows when it
             // is escaped, so the output is longer than the text.
             for (int k = 0; k < 1500000; ++k) w.emitChar(k % 97 == 0 ? '&' : 'x');
             w.emitBreak(breakParagraph, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [direct, generated] = bothPages(c.calls, c.charset, c.settings);
        // Even the case without calls must give a whole page of more than 1000 bytes, so two empty
        // outputs cannot pass as equal.
        ASSERT_GT(direct.size(), 1000u);
        // Compared as a bool, because EXPECT_EQ would print both pages, which can run to
        // megabytes; the message gives the first differing byte instead.
        EXPECT_TRUE(direct == generated)
            << "differs from byte "
            << std::mismatch(direct.begin(), direct.end(), generated.begin(), generated.end()).first - direct.begin();
    }
    for (const char* example : {"memo", "letter", "two_streams", "damaged"}) {
        SCOPED_TRACE(example);
        std::ifstream file(std::string(IWP_EXAMPLES_DIR "/") + example + ".iwp", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A file that could not be opened leaves the vector empty, and both writers might then
        // agree on a page that tests nothing.
        ASSERT_FALSE(bytes.empty());
        auto [direct, generated] = bothPages(filterOn(bytes));
        EXPECT_TRUE(direct == generated);
    }
    // Odd seeds use latin1 and even ones cp437, while multiples of 3 take the named settings, so
    // all four pairings occur: seeds 1, 2, 3 and 6 are the first of each.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        auto [direct, generated] = bothPages(randomCalls(seed), seed % 2 ? "latin1" : "cp437",
                                             seed % 3 ? iwphost::WriterSettings{} : named);
        EXPECT_TRUE(direct == generated)
            << "differs from byte "
            << std::mismatch(direct.begin(), direct.end(), generated.begin(), generated.end()).first - direct.begin();
    }
}

// iwpconv's html is the direct writer, whose character routine is its own.
TEST(HtmlWriter, IsTheWriterOfTheHtmlFormat) {
    std::ostringstream out;
    auto writer = iwphost::makeWriter(iwphost::Format::html, out, charset("latin1"));
    ASSERT_TRUE(writer);
    // makeWriter returns the base type, so the cast is what shows which class stands behind the
    // format.
    EXPECT_NE(dynamic_cast<iwphost::HtmlWriter*>(writer->get()), nullptr);
}

}  // namespace
}  // namespace iwptest
