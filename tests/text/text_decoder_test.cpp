// The text decoder: VwStreamOpen, the text codes of VwStreamRead, paragraph ends and the
// host's break answer, indents, centring, decimal tabs, stream changes and the end of
// the document.
#include <gtest/gtest.h>

#include <vector>

#include "boundary/filter_proc.h"
#include "input/local_stream.h"
#include "tests/kit/harness.h"
#include "tests/text/conversion_driver.h"
#include "tests/text/text_fixture.h"
#include "tests/text/trace_text.h"

using namespace iwp;

using namespace iwpkit;
using namespace iwptext;

namespace {

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Columns 4, 7 and 11 (864, 1296, 1872 twips), line spacing 480.
const std::vector<uint8_t> threeStopRuler = {134, 50, 32, 32, 32, 130, 32, 32, 130, 32, 32, 32, 130, 131};
const std::string threeStops = plainStops({864, 1296, 1872}) + lineSpacing(480);
// Columns 4 and 7.
const std::vector<uint8_t> twoStopRuler = {134, 49, 32, 32, 32, 130, 32, 32, 130, 131};
const std::string twoStops = plainStops({864, 1296}) + lineSpacing(240);

}  // namespace

TEST(StreamOpen, FillsTheInformationRecordAndSendsNothing) {
    DocumentBuilder withText;
    withText.stream().text("AB");
    DocumentBuilder empty;
    empty.firstWord(0);
    for (const DocumentBuilder* doc : {&withText, &empty}) {
        Harness h(doc->build());
        StreamOpenInfo info = h.session().open();
        EXPECT_EQ(info.first, 120u);
        EXPECT_EQ(info.second, 65792u);
        EXPECT_TRUE(h.host().calls().empty()) << toText(h.host().calls());
        EXPECT_EQ(h.proc()->save.lineSpacing, 240);
        EXPECT_EQ(h.proc()->save.alignCode, 1);
    }
}

// Every byte value that is no code of its own, between two characters.
TEST(TextCodes, EachByteValueGoesOutAsTheFormatSays) {
    for (int b = 0; b <= 255; ++b) {
        if (b == 31 || b == 129 || (b >= 131 && b <= 134)) continue;  // codes with tests of their own
        SCOPED_TRACE(b);
        std::string middle;
        if (b <= 30) middle = "";
        else if (b == 32 || (b >= 136 && b <= 138)) middle = "SOEmitChar 32\n";
        else if (b == 130) middle = "SOEmitSpecial 1\n";
        else if (b == 171) middle = "SOEmitSpecial 6\n";
        else middle = "SOEmitChar " + std::to_string(b) + "\n";
        Conversion c = convertText({'A', static_cast<uint8_t>(b), 'B'});
        EXPECT_EQ(c.trace(), plainOpening + "SOEmitChar 65\n" + middle + "SOEmitChar 66\nSOEmitBreak 2 0\n");
    }
}

TEST(TextCodes, BothParagraphEndCodesBreak) {
    Conversion c = convertText({'A', 31, 'B', 131, 'C'});
    EXPECT_EQ(c.trace(), plainOpening + lines({"SOEmitChar 65", "SOEmitBreak 1 0", "SOEmitChar 66", "SOEmitBreak 1 0",
                                               "SOEmitChar 67", "SOEmitBreak 2 0"}));
}

TEST(TextCodes, EndOfDataEndsTheDocument) {
    DocumentBuilder doc;
    doc.stream().text("AB").withoutEndMarker();
    doc.truncate(blockBytes + 2);
    EXPECT_EQ(convert(doc, quiet()).trace(),
              plainOpening + lines({"SOEmitChar 65", "SOEmitChar 66", "SOEmitBreak 2 0"}));
}

// The first decimal tab of a paragraph looks ahead to the paragraph's end and marks the
// stop of every decimal tab there (the k-th tab-type code stands for stop k); the list
// goes out again with those stops as decimal stops. Later decimal tabs send their tab.
TEST(DecimalTab, LookAheadMarksTheStopsOfTheParagraphsDecimalTabs) {
    struct Case {
        const char* name;
        std::vector<uint8_t> paragraph;
        std::string calls;
    } cases[] = {
        {"second and third tab-type codes",
         {65, 130, 66, 133, 49, 46, 53, 133, 50, 131},
         lines({"SOEmitChar 65", "SOEmitSpecial 1", "SOEmitChar 66", "SOSetFormat 21 0 0 0", "SOEmitTabStop 1 0 32 864",
                "SOEmitTabStop 4 46 32 1296", "SOEmitTabStop 4 46 32 1872", "SOSetFormat 23 0 0 0", "SOEmitSpecial 1",
                "SOEmitChar 49", "SOEmitChar 46", "SOEmitChar 53", "SOEmitSpecial 1", "SOEmitChar 50",
                "SOEmitBreak 1 0"})},
        {"first and third",
         {133, 65, 130, 66, 133, 131},
         lines({"SOSetFormat 21 0 0 0", "SOEmitTabStop 4 46 32 864", "SOEmitTabStop 1 0 32 1296",
                "SOEmitTabStop 4 46 32 1872", "SOSetFormat 23 0 0 0", "SOEmitSpecial 1", "SOEmitChar 65",
                "SOEmitSpecial 1", "SOEmitChar 66", "SOEmitSpecial 1", "SOEmitBreak 1 0"})},
        {"an indent code counts as a tab-type code",
         {132, 133, 131},
         lines({"SOSetFormat 13 864 0 864", "SOSetFormat 21 0 0 0", "SOEmitTabStop 1 0 32 864",
                "SOEmitTabStop 4 46 32 1296", "SOEmitTabStop 1 0 32 1872", "SOSetFormat 23 0 0 0", "SOEmitSpecial 1",
                "SOEmitBreak 1 0", "SOSetFormat 13 0 0 0"})},
        {"an indent code after the decimal tab counts too",
         {133, 132, 133, 131},
         lines({"SOSetFormat 21 0 0 0", "SOEmitTabStop 4 46 32 864", "SOEmitTabStop 1 0 32 1296",
                "SOEmitTabStop 4 46 32 1872", "SOSetFormat 23 0 0 0", "SOEmitSpecial 1", "SOSetFormat 13 864 0 864",
                "SOEmitSpecial 1", "SOEmitBreak 1 0", "SOSetFormat 13 0 0 0"})},
        {"a 31 ends the look-ahead too",
         {133, 31, 130, 133, 131},
         lines({"SOSetFormat 21 0 0 0", "SOEmitTabStop 4 46 32 864", "SOEmitTabStop 1 0 32 1296",
                "SOEmitTabStop 1 0 32 1872", "SOSetFormat 23 0 0 0", "SOEmitSpecial 1", "SOEmitBreak 1 0",
                "SOEmitSpecial 1", "SOSetFormat 21 0 0 0", "SOEmitTabStop 4 46 32 864", "SOEmitTabStop 4 46 32 1296",
                "SOEmitTabStop 1 0 32 1872", "SOSetFormat 23 0 0 0", "SOEmitSpecial 1", "SOEmitBreak 1 0"})},
        {"a stop past the list marks nothing visible",
         {130, 130, 130, 133, 131},
         lines({"SOEmitSpecial 1", "SOEmitSpecial 1", "SOEmitSpecial 1", "SOSetFormat 21 0 0 0",
                "SOEmitTabStop 1 0 32 864", "SOEmitTabStop 1 0 32 1296", "SOEmitTabStop 1 0 32 1872",
                "SOSetFormat 23 0 0 0", "SOEmitSpecial 1", "SOEmitBreak 1 0"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion conv = convertText(concat({threeStopRuler, c.paragraph}));
        EXPECT_EQ(conv.trace(), plainOpening + threeStops + c.calls + "SOEmitBreak 2 0\n");
    }
}

// Only stops 0 to 199 can be marked: a decimal tab that is the 201st tab-type code of its
// paragraph marks nothing, and no list goes out.
TEST(DecimalTab, OnlyTheFirst200StopsCanBeMarked) {
    for (size_t tabs : {199u, 200u}) {
        SCOPED_TRACE(tabs);
        std::vector<uint8_t> paragraph(tabs, 130);
        paragraph.insert(paragraph.end(), {133, 131});
        std::string calls;
        for (size_t k = 0; k < tabs; ++k) calls += "SOEmitSpecial 1\n";
        if (tabs == 199) calls += plainStops({864, 1296, 1872});
        calls += lines({"SOEmitSpecial 1", "SOEmitBreak 1 0"});
        Conversion conv = convertText(concat({threeStopRuler, paragraph}));
        EXPECT_EQ(conv.trace(), plainOpening + threeStops + calls + "SOEmitBreak 2 0\n");
    }
}

// Marks accumulate over the paragraphs of one read: a paragraph whose decimal stops are
// all marked sends no list. A format line clears them, and so does the next read.
TEST(DecimalTab, MarksLastForTheReadUntilAFormatLine) {
    const std::vector<uint8_t> paragraph = {130, 133, 'A', 131};
    const std::string marked = lines({"SOEmitSpecial 1", "SOSetFormat 21 0 0 0", "SOEmitTabStop 1 0 32 864",
                                      "SOEmitTabStop 4 46 32 1296", "SOEmitTabStop 1 0 32 1872", "SOSetFormat 23 0 0 0",
                                      "SOEmitSpecial 1", "SOEmitChar 65", "SOEmitBreak 1 0"});
    const std::string unmarked = lines({"SOEmitSpecial 1", "SOEmitSpecial 1", "SOEmitChar 65", "SOEmitBreak 1 0"});

    Conversion one = convertText(concat({threeStopRuler, paragraph, paragraph, threeStopRuler, paragraph}));
    EXPECT_EQ(one.trace(), plainOpening + threeStops + marked + unmarked + threeStops + marked + "SOEmitBreak 2 0\n");

    Conversion perRead = convertText(concat({threeStopRuler, paragraph, paragraph}), stopping());
    ASSERT_EQ(perRead.reads(), 3u);
    EXPECT_EQ(toText(perRead.callsOfRead(1)), threeStops + plainOpening + marked);
}

// The look-ahead reads the file straight on: past a block end it reads the link word and
// the block that follows in the file, not the block the link names.
TEST(DecimalTab, LookAheadAcrossABlockEndReadsTheNextBlockInTheFile) {
    std::vector<uint8_t> text = threeStopRuler;
    text.resize(1019, 0);  // dropped
    text.insert(text.end(), {133, 'A', 'B', /* block 3 */ 130, 133, 'C', 131});
    DocumentBuilder doc;
    doc.stream().blocks({1, 3}).bytes(text);
    // Block 2, physically after block 1: two more decimal tabs before a paragraph end.
    doc.pokeBytes(2 * blockBytes, {133, 133, 131});
    Conversion c = convert(doc, quiet());
    // Stops 0, 1 and 2 are marked from block 2; the linked block would have marked 0 and 2.
    EXPECT_EQ(c.trace(), plainOpening + threeStops +
                             lines({"SOSetFormat 21 0 0 0", "SOEmitTabStop 4 46 32 864", "SOEmitTabStop 4 46 32 1296",
                                    "SOEmitTabStop 4 46 32 1872", "SOSetFormat 23 0 0 0", "SOEmitSpecial 1",
                                    "SOEmitChar 65", "SOEmitChar 66", "SOEmitSpecial 1", "SOEmitSpecial 1",
                                    "SOEmitChar 67", "SOEmitBreak 1 0", "SOEmitBreak 2 0"}));
}

// Successive indent codes take successive stops; the first line starts at the stop only
// while no character has gone out; past the list the indent is 144 twips after a tab.
TEST(Indent, SuccessiveIndentCodesTakeSuccessiveStops) {
    struct Case {
        const char* name;
        std::vector<uint8_t> paragraph;
        std::string calls;
    } cases[] = {
        {"first, after a character, past the list",
         {132, 'A', 132, 132, 132, 131},
         lines({"SOSetFormat 13 864 0 864", "SOEmitChar 65", "SOEmitSpecial 1", "SOSetFormat 13 1296 0 0",
                "SOEmitSpecial 1", "SOSetFormat 13 144 0 0", "SOEmitSpecial 1", "SOSetFormat 13 144 0 0",
                "SOEmitBreak 1 0", "SOSetFormat 13 0 0 0"})},
        {"after spaces and tabs only",
         {32, 130, 136, 132, 'A', 131},
         lines({"SOEmitChar 32", "SOEmitSpecial 1", "SOEmitChar 32", "SOSetFormat 13 864 0 864", "SOEmitChar 65",
                "SOEmitBreak 1 0", "SOSetFormat 13 0 0 0"})},
        {"two in a row before any character",
         {132, 132, 'A', 131},
         lines({"SOSetFormat 13 864 0 864", "SOSetFormat 13 1296 0 1296", "SOEmitChar 65", "SOEmitBreak 1 0",
                "SOSetFormat 13 0 0 0"})},
        {"the next paragraph starts again at stop 0",
         {'A', 132, 131, 132, 131},
         lines({"SOEmitChar 65", "SOEmitSpecial 1", "SOSetFormat 13 864 0 0", "SOEmitBreak 1 0", "SOSetFormat 13 0 0 0",
                "SOSetFormat 13 864 0 864", "SOEmitBreak 1 0", "SOSetFormat 13 0 0 0"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion conv = convertText(concat({twoStopRuler, c.paragraph}));
        EXPECT_EQ(conv.trace(), plainOpening + twoStops + c.calls + "SOEmitBreak 2 0\n");
    }
}

TEST(Centring, OnceAParagraphAndUndoneAfterTheBreak) {
    Conversion c = convertText(concat({twoStopRuler, {129, 132, 'A', 129, 131, 'B', 131}}));
    EXPECT_EQ(c.trace(), plainOpening + twoStops +
                             lines({"SOSetFormat 12 3 0 0", "SOSetFormat 13 864 0 864", "SOEmitChar 65",
                                    "SOEmitBreak 1 0", "SOSetFormat 12 1 0 0", "SOSetFormat 13 0 0 0", "SOEmitChar 66",
                                    "SOEmitBreak 1 0", "SOEmitBreak 2 0"}));
}

// A break answered 1 ends the read at once; the next read announces alignment 1 and no
// indent, and its paragraph is plain.
TEST(BreakAnswer, OneReturnsControlAndTheNextReadStartsPlain) {
    Conversion c = convertText(concat({twoStopRuler, {129, 132, 'A', 131, 'B', 131}}), stopping());
    ASSERT_EQ(c.reads(), 3u);
    EXPECT_EQ(toText(c.callsOfRead(0)),
              plainOpening + twoStops +
                  lines({"SOSetFormat 12 3 0 0", "SOSetFormat 13 864 0 864", "SOEmitChar 65", "SOEmitBreak 1 0"}));
    EXPECT_EQ(toText(c.callsOfRead(1)), twoStops + plainOpening + lines({"SOEmitChar 66", "SOEmitBreak 1 0"}));
    EXPECT_EQ(toText(c.callsOfRead(2)), twoStops + plainOpening + "SOEmitBreak 2 0\n");
}

// Only the low 16 bits of the break answer count.
TEST(BreakAnswer, OnlyTheLow16BitsCount) {
    for (int32_t answer : {0x10001, 0x20000, 2, -1}) {
        SCOPED_TRACE(answer);
        ConversionOptions o = quiet();
        o.breakAnswer = [answer](uint32_t code, size_t) { return code == 1 ? answer : 0; };
        Conversion c = convertText({'A', 131, 'B'}, o);
        EXPECT_EQ(c.reads(), answer == 0x10001 ? 2u : 1u);
        EXPECT_EQ(c.text(), "AB");
    }
}

TEST(BreakAnswer, HostWithoutABreakRoutineGetsTheDocumentInOneRead) {
    std::vector<iwphost::Registration> regs;
    for (const auto& r : RecordingHost::standardRegistrations())
        if (r.id != SOEmitBreakId) regs.push_back(r);
    DocumentBuilder doc;
    doc.stream().bytes({'A', 131, 'B', 31, 'C'});
    doc.stream().bytes({'D', 131, 'E'});
    Conversion c = convert(doc, {.registrations = regs, .announceSection = false});
    EXPECT_EQ(c.reads(), 1u);
    EXPECT_EQ(c.trace(), plainOpening + lines({"SOEmitChar 65", "SOEmitChar 66", "SOEmitChar 67", "SOEmitSpecial 4",
                                               "SOEmitChar 68", "SOEmitChar 69"}));
}

// At the change of stream the host hears SOEmitSpecial(4) and a paragraph end; the last
// stream's end gives only SOEmitBreak(2, 0).
TEST(Streams, ChangeOfStreamIsASpecialThenAParagraphEnd) {
    DocumentBuilder doc;
    doc.stream().bytes({'A', 129, 'B'}).blocks({4});
    doc.stream().bytes({'C'}).blocks({2});
    doc.stream().bytes({'D', 131}).blocks({7});
    Conversion c = convert(doc, quiet());
    EXPECT_EQ(c.trace(),
              plainOpening + lines({"SOEmitChar 65", "SOSetFormat 12 3 0 0", "SOEmitChar 66", "SOEmitSpecial 4",
                                    "SOEmitBreak 1 0", "SOSetFormat 12 1 0 0", "SOEmitChar 67", "SOEmitSpecial 4",
                                    "SOEmitBreak 1 0", "SOEmitChar 68", "SOEmitBreak 1 0", "SOEmitBreak 2 0"}));
}

// A read that begins after the last stream's end (or in a file that lists no stream)
// runs its opening, reports the end again and reads no text byte: not the run table
// behind the marker, which here would read as characters.
TEST(EndOfDocument, ReadAfterTheEndReportsTheEndAgain) {
    DocumentBuilder doc;
    doc.stream().bytes({134, 49, 130, 131, 'A', 131, 129}).tablePairs({{'X', 'Y'}, {'Z', 0xFF}});
    Harness h(doc.build(), stopping());
    h.session().open();
    while (h.host().documentEnds() == 0) h.session().read();
    // The centring code went out before the end: alignment 3 is announced again.
    const uint32_t offset = currentOffset(h.stream());
    for (int k = 0; k < 2; ++k) {
        h.host().clearCalls();
        h.session().read();
        EXPECT_EQ(toText(h.host().calls()),
                  plainStops({432}) + lineSpacing(240) +
                      lines({"SOSetFormat 12 3 0 0", "SOSetFormat 13 0 0 0", "SOEmitBreak 2 0"}));
        EXPECT_EQ(currentOffset(h.stream()), offset);
    }

    DocumentBuilder none;
    none.firstWord(0);
    none.stream().text("ABC");
    Conversion c = convert(none, quiet());
    EXPECT_EQ(c.trace(), plainOpening + "SOEmitBreak 2 0\n");
}

// A chain whose last block links back to the first: the cursor reads each of the two
// distinct blocks once, up to and including the last content byte before the link word,
// and the document ends instead of entering the first block again.
TEST(EndOfDocument, LinkCycleEndsAfterTheLastContentByteOfTheLastDistinctBlock) {
    std::vector<uint8_t> text(2 * contentBytes - 4, 0);  // dropped bytes
    text.insert(text.end(), {'X', 'Y', 'Z'});            // block 2, offsets 1019 to 1021
    DocumentBuilder doc;
    doc.stream().bytes({text.begin(), text.end() - 1}).blocks({1, 2}).link(1, 1).withoutEndMarker().tableBytes({});
    doc.poke(2 * blockBytes + contentBytes - 1, 'Z');  // the builder keeps one byte for the table
    Conversion c = convert(doc, quiet());
    EXPECT_EQ(c.trace(), plainOpening + lines({"SOEmitChar 88", "SOEmitChar 89", "SOEmitChar 90", "SOEmitBreak 2 0"}));
}

// When the text ends inside a format line, the line ends there and so does the document:
// nothing after the end reaches the host as text, neither the run table behind the last
// stream's end marker nor the link word and the block that follows a chain's last
// distinct block in the file.
TEST(EndOfDocument, TextEndingInsideAFormatLineEndsTheDocument) {
    DocumentBuilder atMarker;
    atMarker.stream().bytes({'A', 134, 50, 130}).tablePairs({{'X', 'Y'}, {'Z', 0xFF}});

    // Block 1 links to itself; the ruler runs up to its last content byte. Block 2, next
    // in the file, belongs to no chain.
    std::vector<uint8_t> text(1019, 0);
    text.insert(text.end(), {134, 50});
    DocumentBuilder atCycle;
    atCycle.stream().bytes(text).blocks({1}).link(0, 1).withoutEndMarker().tableBytes({});
    atCycle.poke(blockBytes + contentBytes - 1, 130);
    atCycle.pokeBytes(2 * blockBytes, {'Q', 'R', 'S'});
    atCycle.truncate(3 * blockBytes);

    struct Case {
        const char* name;
        const DocumentBuilder* doc;
        std::string calls;
    } cases[] = {
        {"the last stream's end marker", &atMarker, "SOEmitChar 65\n" + plainStops({432}) + lineSpacing(480)},
        {"a link back into the chain", &atCycle, plainStops({432}) + lineSpacing(480)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(*c.doc, quiet()).trace(), plainOpening + c.calls + "SOEmitBreak 2 0\n");
    }
}
