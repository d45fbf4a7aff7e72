// The file builder: every document test stands on its layout, so the layout is checked
// here byte by byte at the places the format defines.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/kit/document_builder.h"

using namespace iwpkit;

namespace {

// The low byte comes first in the file. `at` is bounds-checked, so a word outside the file throws
// and fails the test.
uint16_t wordAt(const std::vector<uint8_t>& f, uint32_t at) {
    return static_cast<uint16_t>(f.at(at) | f.at(at + 1) << 8);
}

// Iterators are not bounds-checked here, so the caller must keep `at + n` within the file; the
// tests check the file size first or read well inside it.
std::vector<uint8_t> bytesAt(const std::vector<uint8_t>& f, uint32_t at, size_t n) {
    return {f.begin() + at, f.begin() + at + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace

TEST(DocumentBuilder, OneShortStreamFillsHeaderBlockAndTable) {
    DocumentBuilder doc;
    // The first run has count 3 and gets attribute 0xFF; the listed pairs follow it in text order
    // but are stored in reverse.
    doc.stream().text("AB").runs(3, {{2, 4}, {5, 2}});
    std::vector<uint8_t> f = doc.build();
    // Two blocks of 1024 bytes: the header block 0 and the stream's block 1.
    ASSERT_EQ(f.size(), 2048u);
    EXPECT_EQ(wordAt(f, 256), 1);
    // Four zero words, then the block list at 266 with its single entry, 1. The word at 268 ends
    // that list.
    EXPECT_EQ(bytesAt(f, 258, 10), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(wordAt(f, 268), 0xFFFF);
    EXPECT_EQ(wordAt(f, 1022), 0xFFFF);
    // Text, marker, then the runs last-first, the first run with attribute 0xFF at the end.
    EXPECT_EQ(bytesAt(f, 1024, 10), (std::vector<uint8_t>{'A', 'B', 0x1F, 0xFF, 5, 2, 2, 4, 3, 0xFF}));
    EXPECT_EQ(wordAt(f, 1024 + 1022), 0xFFFF);
}

TEST(DocumentBuilder, ContentRunsOnAcrossBlockEndsInChainOrder) {
    // Each block has 1022 content bytes before its link word. With 1022 bytes of text block 5 is
    // full, so the marker starts at offset 0 of block 2 and the table at offset 2.
    struct Case {
        size_t textLength;
        uint32_t markerOffset, tableOffset;  // in a chain 5 -> 2
    } cases[] = {
        {1021, 5 * 1024 + 1021, 2 * 1024 + 1},     // marker split: 0xFF at offset 0 of block 2
        {1020, 5 * 1024 + 1020, 2 * 1024 + 0},     // marker ends the block, the table starts the next
        {1018, 5 * 1024 + 1018, 5 * 1024 + 1020},  // the first pair fills the block, the next goes on in 2
        {1022, 2 * 1024 + 0, 2 * 1024 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textLength);
        DocumentBuilder doc;
        doc.stream().blocks({5, 2}).padTextTo(c.textLength).tablePairs({{7, 1}, {9, 0xFF}});
        std::vector<uint8_t> f = doc.build();
        StreamLayout l = doc.layout().at(0);
        EXPECT_EQ(l.markerOffset, c.markerOffset);
        EXPECT_EQ(l.tableOffset, c.tableOffset);
        EXPECT_EQ(wordAt(f, 5 * 1024 + 1022), 2) << "the link word is no content";
        EXPECT_EQ(wordAt(f, 2 * 1024 + 1022), 0xFFFF);
        EXPECT_EQ(f.at(l.markerOffset), 0x1F);
        // offsetOf turns a position in the stream's content into a file offset, stepping over the
        // link word. For text length 1021 the second marker byte is content position 1022, the
        // first byte of block 2.
        EXPECT_EQ(f.at(l.offsetOf(c.textLength + 1)), 0xFF);
        std::vector<uint8_t> table;
        // The table is collected byte by byte because it can lie in two blocks: with length 1018
        // the pair 7, 1 ends block 5 and 9, 0xFF opens block 2.
        for (size_t i = 0; i < 4; ++i) table.push_back(f.at(l.offsetOf(c.textLength + 2 + i)));
        EXPECT_EQ(table, (std::vector<uint8_t>{7, 1, 9, 0xFF}));
        // Offset 1017 holds text in all four cases, even the shortest, so it must carry the
        // padding character.
        EXPECT_EQ(f.at(5 * 1024 + 1017), 'x');
        // The highest block number sets the size: blocks 0 to 5, although the chain uses only two
        // of them.
        EXPECT_EQ(f.size(), 6u * 1024);
    }
}

TEST(DocumentBuilder, HeaderListLinksAndDamageAreWrittenAsGiven) {
    DocumentBuilder doc;
    doc.stream().text("one");                                // takes block 1
    // The first argument of link is a position in the chain, not a block number: position 1 is
    // block 3, position 0 is block 4.
    doc.stream().blocks({4, 3}).link(1, 4).link(0, 0x8000);  // a cycle back, a negative link
    doc.stream().text("three");                              // the lowest free block: 2
    doc.firstWord(9).skippedWords(0x1111, 0x2222).headerBlocks(3, 7).blockList({0, 12}, 0x8000);
    // The pokes must win over the laid-out bytes: 0xBEEF replaces the first two letters of "one".
    // The cut at 5119 leaves only the low byte of block 4's link word, which is why that byte is
    // checked alone below.
    doc.pokeWord(1024, 0xBEEF).poke(3 * 1024 + 5, 0x1F).truncate(5 * 1024 - 1);
    std::vector<uint8_t> f = doc.build();

    std::vector<StreamLayout> l = doc.layout();
    EXPECT_EQ(l[0].chain, (std::vector<int16_t>{1}));
    EXPECT_EQ(l[2].chain, (std::vector<int16_t>{2}));
    EXPECT_EQ(f.size(), 5u * 1024 - 1) << "cut inside block 4's link word";
    EXPECT_EQ(wordAt(f, 256), 9);
    EXPECT_EQ(wordAt(f, 258), 0x1111);
    EXPECT_EQ(wordAt(f, 260), 3);
    EXPECT_EQ(wordAt(f, 262), 7);
    EXPECT_EQ(wordAt(f, 264), 0x2222);
    EXPECT_EQ(bytesAt(f, 266, 6), (std::vector<uint8_t>{0, 0, 12, 0, 0x00, 0x80}));
    EXPECT_EQ(wordAt(f, 1024), 0xBEEF);
    EXPECT_EQ(f[3 * 1024 + 5], 0x1F);
    EXPECT_EQ(bytesAt(f, 4 * 1024, 4), (std::vector<uint8_t>{0x1F, 0xFF, 0, 0xFF})) << "marker, default table";
    EXPECT_EQ(f[4 * 1024 + 1022], 0x00) << "low byte of the link 0x8000";
    EXPECT_EQ(wordAt(f, 3 * 1024 + 1022), 4);
    EXPECT_EQ(wordAt(f, 2 * 1024 + 1022), 0xFFFF);

    DocumentBuilder open;
    open.blockList({5, 6}, std::nullopt);
    std::vector<uint8_t> g = open.build();
    EXPECT_EQ(bytesAt(g, 266, 6), (std::vector<uint8_t>{5, 0, 6, 0, 0, 0})) << "no terminator: zeros follow";
    EXPECT_EQ(wordAt(g, 256), 0) << "no streams: first word 0";
}

TEST(DocumentBuilder, RefusesLayoutsItCannotWrite) {
    auto tooShort = [] {
        DocumentBuilder d;
        // The text fits, but 1021 bytes plus the two marker bytes make 1023, one more than the
        // block's 1022.
        d.stream().blocks({3}).padTextTo(1021);
        return d.build();
    };
    auto usedTwice = [] {
        DocumentBuilder d;
        d.stream().blocks({3});
        d.stream().blocks({4, 3});
        return d.build();
    };
    // Block 0 holds the header, so no chain may use it.
    auto header = [] {
        DocumentBuilder d;
        d.stream().blocks({0});
        return d.build();
    };
    EXPECT_THROW(tooShort(), std::invalid_argument);
    EXPECT_THROW(usedTwice(), std::invalid_argument);
    EXPECT_THROW(header(), std::invalid_argument);
}

TEST(DocumentBuilder, TextWithoutMarkerOrTableMayFillItsChain) {
    DocumentBuilder doc;
    // 2 * 1022 bytes fill both blocks exactly, which works only because neither marker nor table
    // needs room.
    doc.stream().blocks({3, 1}).padTextTo(2 * 1022).withoutEndMarker().tableBytes({});
    std::vector<uint8_t> f = doc.build();
    StreamLayout l = doc.layout().at(0);
    // The end is the offset just after the last content byte, which is where block 1's link word
    // begins. Marker and table offsets fall back to the same place.
    EXPECT_EQ(l.endOffset, 1u * 1024 + 1022);
    EXPECT_EQ(l.markerOffset, l.endOffset);
    EXPECT_EQ(l.tableOffset, l.endOffset);
    EXPECT_EQ(wordAt(f, 3 * 1024 + 1022), 1);
}
