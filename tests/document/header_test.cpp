// The header's list of text streams, and the word reader under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "tests/document/structure_fixture.h"

using namespace iwp;

namespace {

using iwpkit::DocumentBuilder;
using iwpkit::Harness;

// A negative docCount is taken as 0, because a range whose end lies before its start would be
// undefined.
std::vector<int16_t> listedBlocks(const FilterProc* proc) {
    return {proc->docBlocks, proc->docBlocks + std::max<int16_t>(proc->docCount, 0)};
}

// Bytes pair up low first, so 34 12 gives 0x1234. A lone 02 at the end gives 0x0002, and only the
// reads after it give 0xFFFF.
TEST(ReadWord, TakesTheLowByteAloneWhenTheDataEndsInsideAWord) {
    struct Case {
        std::vector<uint8_t> file;
        std::vector<uint16_t> words;  // successive readWord results from offset 0
    } cases[] = {
        {{0x34, 0x12, 0x02}, {0x1234, 0x0002, 0xFFFF, 0xFFFF}},
        {{0xFF, 0x00, 0xFF, 0xFF}, {0x00FF, 0xFFFF, 0xFFFF}},  // a stored 0xFFFF reads as the end
        {{}, {0xFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        Harness h(c.file);
        reposition(h.stream(), 0);
        std::vector<uint16_t> got;
        for (size_t k = 0; k < c.words.size(); ++k) got.push_back(readWord(h.stream()));
        EXPECT_EQ(got, c.words);
    }
}

TEST(Header, FirstWordZeroListsNothingAndReadsNoFurther) {
    DocumentBuilder doc;
    doc.stream().text("AB");
    doc.firstWord(0).headerBlocks(3, 7);
    Harness h(doc.build());
    FilterProc* proc = h.proc();
    // A fill value in every entry and a count of 99 make writes visible: the count has to become 0
    // while the whole array keeps its fill.
    for (int16_t& b : proc->docBlocks) b = 0x5A5A;
    proc->docCount = 99;

    readHeader(h.stream(), proc);
    EXPECT_EQ(proc->docCount, 0);
    EXPECT_EQ(currentOffset(h.stream()), 258u) << "only the first word is read";
    EXPECT_EQ(std::count(std::begin(proc->docBlocks), std::end(proc->docBlocks), 0x5A5A), maxTextStreams)
        << "docBlocks must be left as it was";
}

// The header blocks lie at offsets 260 and 262 and the list starts at 266. A 0 in a header word is
// dropped, whereas a 0 in the list is a block number. Any list word that is negative as int16_t
// ends the list, but a negative header word does not.
TEST(Header, TakesHeaderWordsUnlessZeroAndTheListUpToItsFirstNegativeWord) {
    struct Case {
        const char* what;
        std::function<void(DocumentBuilder&)> header;
        std::vector<int16_t> listed;
    } cases[] = {
        {"header words 0, list ended by 0xFFFF",
         [](DocumentBuilder& d) {
             d.headerBlocks(0, 0).blockList({5, 9});
         },
         {5, 9}},
        {"0 counts in the list only, list ended by 0x8000",
         [](DocumentBuilder& d) {
             d.headerBlocks(3, 7).blockList({0, 12}, 0x8000);
         },
         {3, 7, 0, 12}},
        {"one header word, empty list", [](DocumentBuilder& d) { d.headerBlocks(0, 4).blockList({}); }, {4}},
        {"a negative header word is taken as it is",
         [](DocumentBuilder& d) { d.headerBlocks(0xFFFB, 0).blockList({6}, 0xC000); },
         {-5, 6}},
        {"the skipped words are not looked at",
         [](DocumentBuilder& d) { d.skippedWords(0xFFFF, 0x8000).headerBlocks(2, 0).blockList({8}); },
         {2, 8}},
        {"the data ends after the low byte of a list word",
         [](DocumentBuilder& d) { d.blockList({5}, std::nullopt).poke(268, 0x07).truncate(269); },
         {5, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentBuilder doc;
        doc.firstWord(1);
        c.header(doc);
        Harness h(doc.build());
        readHeader(h.stream(), h.proc());
        EXPECT_EQ(listedBlocks(h.proc()), c.listed);
    }
}

TEST(Header, AFullTableCountsAtMost254Streams) {
    struct Case {
        uint16_t at260, at262;
        size_t listWords;
        uint32_t readUpTo;  // the reader's offset afterwards: no word after the 255th entry is read
    } cases[] = {
        {0, 0, 255, 266 + 2 * 255},
        {1, 2, 253, 266 + 2 * 253},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listWords);
        std::vector<uint16_t> list;
        for (size_t k = 0; k < c.listWords; ++k) list.push_back(static_cast<uint16_t>(10 + k));
        list.push_back(0x0777);  // a word past the bound, never read
        DocumentBuilder doc;
        doc.firstWord(1).headerBlocks(c.at260, c.at262).blockList(list, std::nullopt);
        Harness h(doc.build());
        readHeader(h.stream(), h.proc());

        std::vector<int16_t> expected;
        if (c.at260 != 0) expected.push_back(static_cast<int16_t>(c.at260));
        if (c.at262 != 0) expected.push_back(static_cast<int16_t>(c.at262));
        // The 255th entry is read but not counted. With both header words 0 the list supplies 10
        // to 263 and its 264 is left out; behind 1 and 2 it supplies 10 to 261.
        for (size_t k = 0; expected.size() < 254; ++k) expected.push_back(static_cast<int16_t>(list[k]));
        EXPECT_EQ(h.proc()->docCount, 254);
        EXPECT_EQ(listedBlocks(h.proc()), expected);
        EXPECT_EQ(currentOffset(h.stream()), c.readUpTo);
    }
}

// Reads past the end give 0xFFFF. As a first word that is not 0, so reading goes on; as header
// words it is taken twice as -1; as a list word it is negative and ends the list.
TEST(Header, AFileTooShortForAHeaderListsTwoStreamsAtBlockMinusOne) {
    for (size_t size : {0u, 200u, 256u}) {
        SCOPED_TRACE(size);
        DocumentBuilder doc;
        doc.stream().text("AB");
        doc.truncate(size);
        Harness h(doc.build());
        readHeader(h.stream(), h.proc());
        EXPECT_EQ(listedBlocks(h.proc()), (std::vector<int16_t>{-1, -1}));
    }
}

}  // namespace
