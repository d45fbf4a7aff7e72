// Format lines (text code 134): line spacing from the first byte, tab stops from the
// ruler, the list sent in its bracket, and the re-read of the line in force at the
// start of every later read.
#include <gtest/gtest.h>

#include <vector>

#include "boundary/filter_proc.h"
#include "document/file_layout.h"
#include "input/local_stream.h"
#include "tests/kit/document_generator.h"
#include "tests/kit/harness.h"
#include "tests/text/conversion_driver.h"
#include "tests/text/text_fixture.h"
#include "tests/text/trace_text.h"

using namespace iwp;

using namespace iwpkit;
using namespace iwptext;

TEST(FormatLine, FirstInDocumentSendsStopsThenLineSpacing) {
    Conversion c = convertText({134, 50, 32, 32, 32, 130, 32, 32, 130, 32, 32, 32, 130, 131});
    EXPECT_EQ(c.trace(), plainOpening + plainStops({864, 1296, 1872}) + lineSpacing(480) + "SOEmitBreak 2 0\n");
}

TEST(FormatLine, FirstByteSetsTheLineSpacing) {
    struct Case {
        uint8_t first;
        int twips;
    } cases[] = {{48, 0}, {49, 240}, {50, 480}, {51, 720}, {72, 120}, {81, 60}, {87, 180}, {65, 240}, {0, 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.first));
        // The first byte counts as ruler too; none of these is a space or a tab mark.
        Conversion conv = convertText({134, c.first, 32, 130, 131});
        EXPECT_EQ(conv.trace(), plainOpening + plainStops({576}) + lineSpacing(c.twips) + "SOEmitBreak 2 0\n");
    }
}

TEST(FormatLine, RulerShapes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> text;
        std::string calls;  // after the opening
    } cases[] = {
        {"first byte a tab mark", {134, 130, 131}, plainStops({432}) + lineSpacing(240)},
        {"first byte ends the line", {134, 131, 'A'}, plainStops({}) + lineSpacing(240) + "SOEmitChar 65\n"},
        {"adjacent marks", {134, 49, 130, 130, 131}, plainStops({432, 576}) + lineSpacing(240)},
        {"letters count no column", {134, 49, 65, 65, 130, 131}, plainStops({432}) + lineSpacing(240)},
        {"no tab mark: an empty list", {134, 50, 32, 32, 131}, plainStops({}) + lineSpacing(480)},
        {"end of data before any byte", {134}, plainStops({}) + lineSpacing(240)},
        {"end of data inside the ruler", {134, 50, 32, 130, 32, 130}, plainStops({576, 864}) + lineSpacing(480)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentBuilder doc;
        doc.stream().bytes(c.text).withoutEndMarker();
        // Nothing after the text: the data ends there.
        doc.truncate(blockBytes + c.text.size());
        Conversion conv = convert(doc, quiet());
        EXPECT_EQ(conv.trace(), plainOpening + c.calls + "SOEmitBreak 2 0\n");
    }
}

// A line without tab marks empties the list rather than keeping the previous line's
// stops, and the indent code then finds no stop.
TEST(FormatLine, LineWithoutMarksReplacesTheListWithAnEmptyOne) {
    Conversion c = convertText({134, 49, 130, 131, 134, 50, 32, 32, 131, 132, 'A'});
    EXPECT_EQ(c.trace(), plainOpening + plainStops({432}) + lineSpacing(240) + plainStops({}) + lineSpacing(480) +
                             lines({"SOEmitSpecial 1", "SOSetFormat 13 144 0 0", "SOEmitChar 65", "SOEmitBreak 2 0"}));
}

// The list cleared at the start of a read, with no format line in force, is empty: an
// indent code finds no stop (144 twips after a tab), not 200 stops at column 0.
TEST(FormatLine, ClearedListAtReadStartIsEmpty) {
    Conversion c = convertText({'A', 131, 132, 'B', 131}, stopping());
    ASSERT_EQ(c.reads(), 3u);
    EXPECT_EQ(toText(c.callsOfRead(1)),
              plainOpening + lines({"SOEmitSpecial 1", "SOSetFormat 13 144 0 0", "SOEmitChar 66", "SOEmitBreak 1 0"}));
}

TEST(FormatLine, MoreThan200TabMarksFillTheListAndTheRestIsText) {
    std::vector<uint8_t> text = {134, 49};
    text.insert(text.end(), 201, 130);
    text.insert(text.end(), {32, 131, 'A', 131});
    DocumentBuilder doc;
    doc.stream().bytes(text);
    Conversion c = convert(doc, stopping());

    std::string full = "SOSetFormat 21 0 0 0\n";
    for (int col = 1; col <= 200; ++col) full += "SOEmitTabStop 1 0 32 " + std::to_string((col + 2) * 144) + "\n";
    full += "SOSetFormat 23 0 0 0\n" + lineSpacing(240);
    ASSERT_EQ(c.reads(), 3u);
    // The 201st mark is a tab, the space a character, the line end a paragraph end.
    EXPECT_EQ(toText(c.callsOfRead(0)),
              plainOpening + full + lines({"SOEmitSpecial 1", "SOEmitChar 32", "SOEmitBreak 1 0"}));
    // The full list has no end marker; the re-read builds and sends the same 200 stops.
    EXPECT_EQ(toText(c.callsOfRead(1)), full + plainOpening + lines({"SOEmitChar 65", "SOEmitBreak 1 0"}));
}

// A ruler that runs across a block end is read through the link word, both at code 134
// and in the re-read that opens the next read; the re-read leaves the reading position,
// the current block and the stream as they were.
TEST(FormatLine, RulerAcrossABlockEndAndItsReRead) {
    DocumentBuilder doc;
    // Chain 1 -> 3 -> 5; block 2 holds a decoy ruler that a straight read would take.
    std::vector<uint8_t> text(1018, 0);  // dropped bytes
    text.insert(text.end(), {134, 50, 32, 130, /* block 3 */ 32, 130, 131, 'A', 131});
    text.resize(2 * contentBytes - 1, 0);
    text.insert(text.end(), {'B', /* block 5 */ 131, 'C', 131});
    doc.stream().blocks({1, 3, 5}).bytes(text);
    doc.pokeBytes(2 * blockBytes, {130, 130, 130, 131});
    const std::vector<uint8_t> file = doc.build();

    const std::string ruler = plainStops({576, 864}) + lineSpacing(480);
    Harness h(file, stopping());
    h.session().open();
    struct Expected {
        std::string calls;
        int16_t block;
    } reads[] = {
        {plainOpening + ruler + lines({"SOEmitChar 65", "SOEmitBreak 1 0"}), 3},
        {ruler + plainOpening + lines({"SOEmitChar 66", "SOEmitBreak 1 0"}), 5},
        {ruler + plainOpening + lines({"SOEmitChar 67", "SOEmitBreak 1 0"}), 5},
        {ruler + plainOpening + lines({"SOEmitBreak 2 0"}), 5},
    };
    for (const Expected& e : reads) {
        SCOPED_TRACE(e.calls);
        h.host().clearCalls();
        h.session().read();
        EXPECT_EQ(toText(h.host().calls()), e.calls);
        EXPECT_EQ(h.proc()->save.curBlock, e.block);
        EXPECT_EQ(static_cast<int32_t>(currentOffset(h.stream())) / 1024, e.block);
    }
    EXPECT_EQ(h.proc()->save.docIndex, 1);
}

// A format line that runs on into the next stream (no 131 before the end marker): at
// code 134 the cursor changes stream inside the line; the re-read ends the line at the
// marker, without a stream change and without touching the position or the runs.
TEST(FormatLine, ReReadEndsAtTheStreamsEndMarker) {
    DocumentBuilder doc;
    doc.stream().bytes({'A', 131, 134, 50, 32, 130});
    doc.stream().bytes({32, 130, 131, 'B', 131, 'C', 131}).runs(3, {{20, 1}});
    Harness h(doc.build(), stopping());
    h.session().open();
    std::vector<std::string> got;
    for (int k = 0; k < 4; ++k) {
        h.host().clearCalls();
        h.session().read();
        got.push_back(toText(h.host().calls()));
        if (k == 2) {
            EXPECT_EQ(h.proc()->save.docIndex, 1);
            EXPECT_EQ(h.proc()->save.runIndex, 0);
            EXPECT_EQ(h.proc()->save.curAttr, 1);
        }
    }
    EXPECT_EQ(got[0], plainOpening + lines({"SOEmitChar 65", "SOEmitBreak 1 0"}));
    // The cursor's stream change comes first; the list is sent when the line has ended.
    EXPECT_EQ(got[1], plainOpening + "SOEmitSpecial 4\n" + plainStops({576, 864}) + lineSpacing(480) +
                          lines({"SOEmitChar 66", "SOEmitBreak 1 0"}));
    const std::string reRead = plainStops({576}) + lineSpacing(480);
    EXPECT_EQ(got[2], reRead + plainOpening + lines({"SOEmitChar 67", "SOEmitBreak 1 0"}));
    EXPECT_EQ(got[3], reRead + plainOpening + "SOEmitBreak 2 0\n");
}

// A chain whose last block links back to its first: the text cursor ends the document
// after the two distinct blocks. The re-read of the format line at the start of every
// read enters blocks in a map of its own and leaves the stream's as it was, so a
// conversion that stops at every paragraph gives the same text as one that never stops.
TEST(FormatLine, ReReadLeavesTheCursorsBoundOnALinkCycle) {
    std::vector<uint8_t> text = {134, 49, 130, 131};
    std::vector<uint8_t> rest = letterParagraphs(2 * contentBytes - 2 - text.size(), 5);
    text.insert(text.end(), rest.begin(), rest.end());
    DocumentBuilder doc;
    doc.stream().bytes(text).blocks({1, 2}).link(1, 1).withoutEndMarker().tableBytes({});
    const std::vector<uint8_t> file = doc.build();
    Conversion whole = convert(file, quiet());
    Conversion stopping = convert(
        file, ConversionOptions{.breakAnswer = RecordingHost::stopAtEveryParagraph(), .announceSection = false});
    EXPECT_GT(stopping.reads(), 10u);
    const size_t letters = rest.size() - static_cast<size_t>(std::count(rest.begin(), rest.end(), 130) +
                                                             std::count(rest.begin(), rest.end(), 131));
    EXPECT_EQ(whole.text().size(), letters) << "each block's text once";
    EXPECT_EQ(stopping.text(), whole.text());
}

// The re-read is bounded by the blocks it enters, not by a count of block ends: a ruler
// over 65 blocks is re-read whole.
TEST(FormatLine, ReReadFollowsEveryBlockOfALongRuler) {
    for (size_t chainIndexOfSecondMark : {64, 65}) {
        SCOPED_TRACE(chainIndexOfSecondMark);
        std::vector<uint8_t> text = {134, 49, 130};
        text.resize(chainIndexOfSecondMark * contentBytes + 5, 'x');  // 'x' counts no column
        text.insert(text.end(), {130, 131, 'A', 131, 'B', 131});
        DocumentBuilder doc;
        doc.stream().bytes(text);
        Conversion conv = convert(doc, stopping());
        ASSERT_EQ(conv.reads(), 3u);
        EXPECT_EQ(toText(conv.callsOfRead(0)), plainOpening + plainStops({432, 576}) + lineSpacing(240) +
                                                   lines({"SOEmitChar 65", "SOEmitBreak 1 0"}));
        EXPECT_EQ(toText(conv.callsOfRead(1)), plainStops({432, 576}) + lineSpacing(240) + plainOpening +
                                                   lines({"SOEmitChar 66", "SOEmitBreak 1 0"}));
    }
}
