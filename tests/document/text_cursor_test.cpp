// The text cursor: a stream's text as one run of bytes across block ends, its end
// marker, and the change from one stream to the next.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/document/structure_fixture.h"

using namespace iwp;

namespace {

using iwphost::HostCall;
using iwpkit::DocumentBuilder;
using iwpkit::Harness;
using structure::letters;

std::vector<uint16_t> withEnd(const std::vector<uint8_t>& text) {
    std::vector<uint16_t> out(text.begin(), text.end());
    out.push_back(endValue);
    return out;
}

TEST(TextCursor, HidesTheLinkWordsAndFollowsTheChain) {
    const std::vector<uint8_t> text = letters(2500);
    DocumentBuilder doc;
    doc.stream().blocks({3, 6, 2}).bytes(text);
    Harness h(doc.build());
    structure::startFirstStream(h);

    std::vector<uint8_t> got;
    for (size_t k = 1; k <= text.size(); ++k) {
        got.push_back(static_cast<uint8_t>(nextTextByte(h.stream(), h.proc())));
        // The byte at block offset 1021 is the last of its block: its call moves on.
        const int16_t block = k < 1022 ? 3 : k < 2044 ? 6 : 2;
        ASSERT_EQ(h.proc()->save.curBlock, block) << "after byte " << k;
    }
    EXPECT_EQ(got, text);
    EXPECT_EQ(nextTextByte(h.stream(), h.proc()), endValue);
}

TEST(TextCursor, RecognisesTheEndMarkerWhereverItFalls) {
    struct Case {
        size_t textLength;
        int16_t blockAtEnd;
        uint32_t offsetAtEnd;  // just after the marker's 0xFF
    } cases[] = {
        {5, 3, 3 * 1024 + 7},
        {1020, 3, 3 * 1024 + 1022},  // 0x1F 0xFF end block 3: its link word is never read
        {1021, 6, 6 * 1024 + 1},     // 0x1F ends block 3, 0xFF begins block 6
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textLength);
        const std::vector<uint8_t> text = letters(c.textLength);
        DocumentBuilder doc;
        doc.stream().blocks({3, 6}).bytes(text);
        Harness h(doc.build());
        structure::startFirstStream(h);

        EXPECT_EQ(structure::readText(h), withEnd(text));
        EXPECT_EQ(h.proc()->save.docIndex, 1);
        EXPECT_EQ(h.proc()->save.curBlock, c.blockAtEnd);
        EXPECT_EQ(currentOffset(h.stream()), c.offsetAtEnd);
        EXPECT_TRUE(h.host().calls().empty()) << "the last stream's end goes to no host routine";
    }
}

TEST(TextCursor, HandsOutA1FThatIsNoEndMarker) {
    struct Case {
        const char* what;
        std::function<void(DocumentBuilder&)> layout;
        std::vector<uint16_t> expected;  // successive nextTextByte results
    };
    std::vector<uint8_t> beforeBlockEnd = letters(1021);
    beforeBlockEnd.push_back(0x1F);
    beforeBlockEnd.push_back('Q');
    const Case cases[] = {
        {"followed by a byte",
         [](DocumentBuilder& d) {
             d.stream().bytes({0x41, 0x1F, 0x41, 0x42});
         },
         {0x41, 0x1F, 0x41, 0x42, endValue}},
        {"followed by the end marker",
         [](DocumentBuilder& d) {
             d.stream().bytes({0x41, 0x1F});
         },
         {0x41, 0x1F, endValue}},
        {"the last byte of the data",
         [](DocumentBuilder& d) {
             d.stream().bytes({0x41, 0x1F}).withoutEndMarker().tableBytes({});
             d.truncate(1024 + 2);
         },
         {0x41, 0x1F, endValue, endValue}},  // the end of the data reads as the end again
        {"at block offset 1021, followed by a byte of the linked block",
         [&](DocumentBuilder& d) {
             d.stream().blocks({2, 4}).bytes(beforeBlockEnd);
         },
         withEnd(beforeBlockEnd)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentBuilder doc;
        c.layout(doc);
        Harness h(doc.build());
        structure::startFirstStream(h);
        std::vector<uint16_t> got;
        for (size_t k = 0; k < c.expected.size(); ++k) got.push_back(nextTextByte(h.stream(), h.proc()));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(TextCursor, MovesToTheNextStreamAtAnEndMarker) {
    DocumentBuilder doc;
    doc.stream().blocks({2}).text("AB").runs(3, {{4, 1}});
    doc.stream().blocks({5}).text("CD").runs(7, {{3, 2}});
    Harness h(doc.build());
    structure::startFirstStream(h);
    FilterProc* proc = h.proc();
    const ProcSaveData& save = proc->save;

    EXPECT_EQ(nextTextByte(h.stream(), proc), 'A');
    EXPECT_EQ(nextTextByte(h.stream(), proc), 'B');
    EXPECT_TRUE(h.host().calls().empty());

    EXPECT_EQ(nextTextByte(h.stream(), proc), 0x1F) << "the change of stream reads as a 0x1F";
    EXPECT_EQ(h.host().calls(), (std::vector<HostCall>{HostCall::emitSpecial(4)}));
    EXPECT_EQ(save.docIndex, 1);
    EXPECT_EQ(save.curBlock, 5);
    // The second stream's run table has been located: its first run is current.
    EXPECT_EQ(save.runIndex, 1);
    EXPECT_EQ(save.runRemaining, 6);
    EXPECT_EQ(save.curAttr, 0xFF);
    EXPECT_EQ(save.runStackTop, -1);

    EXPECT_EQ(nextTextByte(h.stream(), proc), 'C');
    EXPECT_EQ(currentOffset(h.stream()), 5u * 1024 + 1) << "the byte came from offset 0 of block 5";
    EXPECT_EQ(nextTextByte(h.stream(), proc), 'D');
    EXPECT_EQ(nextTextByte(h.stream(), proc), endValue);
    EXPECT_EQ(save.docIndex, proc->docCount);
    EXPECT_EQ(h.host().calls().size(), 1u) << "no SOEmitSpecial at the last stream's end";
}

// Each stream may cross one block end fewer than its chain has blocks, whatever the
// streams before it crossed.
TEST(TextCursor, EveryStreamCrossesTheBlockEndsOfItsOwnChain) {
    const std::vector<uint8_t> first = letters(1500), second = letters(2500, 7);
    DocumentBuilder doc;
    doc.stream().blocks({1, 2}).bytes(first);
    doc.stream().blocks({3, 5, 4}).bytes(second);
    Harness h(doc.build());
    structure::startFirstStream(h);
    std::vector<uint16_t> expected(first.begin(), first.end());
    expected.push_back(0x1F);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.push_back(endValue);
    EXPECT_EQ(structure::readText(h), expected);
}

// A link of 0 or below at a block end moves nothing: the text goes on with the block
// that follows in the file, and curBlock holds the link.
TEST(TextCursor, ALinkOfZeroOrBelowReadsOnInTheNextBlockOfTheFile) {
    for (uint16_t link : {uint16_t{0x0000}, uint16_t{0xFFFE}}) {
        SCOPED_TRACE(link);
        std::vector<uint8_t> text = letters(1022);
        DocumentBuilder doc;
        doc.stream().blocks({1}).bytes(std::span(text).first(1021)).withoutEndMarker().tableBytes({}).link(0, link);
        doc.poke(1024 + 1021, text.back()).pokeBytes(2048, {'N', 'E', 'X', 'T', 0x1F, 0xFF, 0, 0xFF});
        Harness h(doc.build());
        structure::startFirstStream(h);

        text.insert(text.end(), {'N', 'E', 'X', 'T'});
        EXPECT_EQ(structure::readText(h), withEnd(text));
        EXPECT_EQ(h.proc()->save.curBlock, static_cast<int16_t>(link));
    }
}

TEST(TextCursor, AStreamAtBlockMinusOneGivesTheEndAtOnce) {
    DocumentBuilder doc;
    doc.stream().text("AB");
    doc.truncate(200);  // too short for a header: the streams listed begin at block -1
    Harness h(doc.build());
    structure::startFirstStream(h);
    ASSERT_EQ(h.proc()->save.curBlock, -1);
    EXPECT_EQ(nextTextByte(h.stream(), h.proc()), endValue);
    EXPECT_EQ(nextTextByte(h.stream(), h.proc()), endValue);
    EXPECT_EQ(h.proc()->save.docIndex, 0);
    EXPECT_TRUE(h.host().calls().empty());
}

}  // namespace
