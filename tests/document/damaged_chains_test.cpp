// Damaged block chains: links that come back to blocks already read, and links to
// negative block numbers. Every conversion here must end, with no more text than the
// distinct blocks it read hold (the test's TIMEOUT catches one that does not end).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/document/structure_fixture.h"
#include "tests/kit/linked_filter.h"

using namespace iwp;

namespace {

using iwphost::HostCall;
using iwphost::IoOp;
using iwpkit::DocumentBuilder;
using iwpkit::Harness;
using structure::attr5Bit;
using structure::attributesPerChar;
using structure::letters;

constexpr uint8_t none = 0, b4 = structure::attr4Bit, b5 = attr5Bit;

std::string asText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A host that never asks for control back got the end of the document once, as the last
// call, after at most the characters of `distinctBlocks` blocks.
void expectEndedWithin(std::span<const HostCall> calls, size_t distinctBlocks) {
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), HostCall::emitBreak(2));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), HostCall::emitBreak(2)), 1);
    EXPECT_LE(iwphost::textOf(calls).size(), distinctBlocks * 1022);
}

TEST(DamagedChains, AWalkThatComesBackEndsAtTheLastDistinctBlock) {
    struct Case {
        const char* what;
        std::vector<int16_t> chain;
        size_t linkedFrom;
        uint16_t linkedTo;
        int16_t last, prev;
    } cases[] = {
        {"1 -> 2 -> 3 -> 2", {1, 2, 3}, 2, 2, 3, 2},
        {"5 -> 5", {5}, 0, 5, 5, 5},
        {"1 -> 2 -> 1", {1, 2}, 1, 1, 2, 1},
        {"1 -> 2 -> 2", {1, 2}, 1, 2, 2, 1},
        {"a tail of two blocks and a cycle of five", {1, 2, 3, 4, 5, 6, 7}, 6, 3, 7, 6},
        {"forty blocks back to the first", {}, 39, 1, 40, 39},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.chain.empty())
            for (int16_t b = 1; b <= 40; ++b) c.chain.push_back(b);
        DocumentBuilder doc;
        doc.stream().blocks(c.chain).text("A").link(c.linkedFrom, c.linkedTo);
        Harness h(doc.build());
        h.proc()->save.curBlock = c.chain.front();
        EXPECT_EQ(followChain(h.stream(), h.proc()), c.last);
        EXPECT_EQ(h.proc()->save.prevBlock, c.prev);
        EXPECT_EQ(h.proc()->save.curBlock, c.chain.front());
    }
}

// The stream itself ends well; only its chain comes back, which the stream start walks
// to find the run table.
TEST(DamagedChains, AStreamWhoseChainComesBackConvertsAsItsBlocksHold) {
    struct Case {
        const char* what;
        std::vector<int16_t> chain;
        size_t linkedFrom;
        uint16_t linkedTo;
    } cases[] = {
        {"2 -> 1: the table is found in the block before the last", {1, 2}, 1, 1},
        {"5 -> 5: the table is found in the last block", {5}, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentBuilder doc;
        doc.stream().blocks(c.chain).text("Hello").runs(2, {{2, 1}}).link(c.linkedFrom, c.linkedTo);
        iwpkit::Conversion conv = iwpkit::convert(doc);
        expectEndedWithin(conv.calls, c.chain.size());
        EXPECT_EQ(conv.text(), "Hello");
        EXPECT_EQ(attributesPerChar(conv.calls), (std::vector<uint8_t>{none, none, b4, b4, b4}));
    }
}

// No end marker and a chain that comes back: the text ends at the block end whose link
// leads to a block the stream has entered, after the last byte of the last distinct
// block. A further read reports the end again.
TEST(DamagedChains, TextWithoutEndMarkerStopsAtTheChainsLastDistinctBlock) {
    struct Case {
        const char* what;
        std::vector<int16_t> chain;
        std::pair<size_t, uint16_t> link;
    } cases[] = {
        {"1 -> 2 -> 3 -> 2", {1, 2, 3}, {2, 2}},
        {"1 -> 2 -> 1", {1, 2}, {1, 1}},
        {"5 -> 5", {5}, {0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t distinct = c.chain.size();
        // The content fills the chain but for its last byte, 'Q' at offset 1021 of the
        // last block entered, which is read just before the block end that ends the text.
        const std::vector<uint8_t> content = letters(distinct * 1022 - 1);
        DocumentBuilder doc;
        iwpkit::StreamBuilder& s = doc.stream().blocks(c.chain).bytes(content).withoutEndMarker().tableBytes({});
        s.link(c.link.first, c.link.second);
        doc.poke(static_cast<uint32_t>(c.chain.back()) * 1024 + 1021, 'Q');
        Harness h(doc.build());
        h.session().open();
        h.session().section();
        h.session().read();
        h.session().read();
        iwpkit::Conversion conv = h.result();
        ASSERT_EQ(conv.reads(), 2u);
        expectEndedWithin(conv.callsOfRead(0), distinct);
        EXPECT_EQ(iwphost::textOf(conv.callsOfRead(0)), asText(content) + "Q");
        EXPECT_EQ(h.proc()->save.docIndex, h.proc()->docCount);
        expectEndedWithin(conv.callsOfRead(1), 0);
    }
}

// The run table begins in the block before the last, and the last block links back to
// it. A load follows the one link a table can need; meeting a second ends the table as
// the end of the data would.
TEST(DamagedChains, ARunTableWhoseLastBlockLinksBackEndsAtItsBlockEnd) {
    // 1000 bytes of text, the marker, then pairs to the end of block 2: none of them
    // ends the table.
    structure::Pairs pairs = structure::alternatingTable(522, 0, {0, 1});
    pairs.pop_back();
    DocumentBuilder doc;
    doc.stream().blocks({1, 2}).bytes(letters(1000)).tablePairs(pairs).link(1, 1);
    ASSERT_EQ(doc.layout()[0].endOffset, 2u * 1024 + 1022);
    structure::Pairs loaded = pairs;
    loaded.push_back({0xFF, 0xFF});  // the pair that stands on block 2's link word
    {
        Harness h(doc.build());
        structure::locateTableOf(h, 1);
        EXPECT_EQ(h.proc()->save.runIndex, 21);
        EXPECT_EQ(h.proc()->save.runRemaining, 254);
        EXPECT_EQ(h.proc()->save.curAttr, 0xFF);
        EXPECT_EQ(structure::handOutRuns(h), structure::expectedRuns(loaded));
    }
    iwpkit::Conversion conv = iwpkit::convert(doc);
    expectEndedWithin(conv.calls, 2);
    EXPECT_EQ(conv.text(), asText(letters(1000)));
    EXPECT_EQ(attributesPerChar(conv.calls), structure::expectedAttributes(loaded, 1000));
}

TEST(DamagedChains, ARunTablePairSplitByTheSecondLinkEndsTheTable) {
    // As above, but the last pair's count stands at offset 1021 of block 2.
    structure::Pairs pairs = structure::alternatingTable(522, 0, {0, 1});
    pairs.pop_back();
    std::vector<uint8_t> raw;
    for (const iwpkit::RunPair& p : pairs) raw.insert(raw.end(), {p.count, p.attr});
    raw.push_back(7);
    DocumentBuilder doc;
    doc.stream().blocks({1, 2}).bytes(letters(999)).tableBytes(raw).link(1, 1);
    ASSERT_EQ(doc.layout()[0].endOffset, 2u * 1024 + 1022);

    Harness h(doc.build());
    structure::locateTableOf(h, 1);
    std::vector<structure::HandedRun> runs = structure::handOutRuns(h);
    ASSERT_EQ(runs.size(), pairs.size() + 1);
    EXPECT_EQ(runs.front().attr, 0xFF) << "the pair across the second link ends the table";
    structure::Pairs loaded = pairs;
    loaded.push_back({runs.front().count, 0xFF});
    EXPECT_EQ(runs, structure::expectedRuns(loaded));

    iwpkit::Conversion conv = iwpkit::convert(doc);
    expectEndedWithin(conv.calls, 2);
    EXPECT_EQ(conv.text(), asText(letters(999)));
}

// A host that serves negative offsets from an area of its own, the bytes at offsets
// -below.size() to -1, and the file from 0 on. It reads as one address space.
class HostWithBytesBelowZero {
public:
    HostWithBytesBelowZero(std::vector<uint8_t> file, std::vector<uint8_t> below)
        : file_(std::move(file)), below_(std::move(below)) {
        handle_.io.read = &read;
        handle_.io.seek = &seek;
        handle_.io.tell = &tell;
        handle_.io.getInfo = &getInfo;
        handle_.owner = this;
    }
    HostWithBytesBelowZero(const HostWithBytesBelowZero&) = delete;
    HostWithBytesBelowZero& operator=(const HostWithBytesBelowZero&) = delete;

    HostIo* hostIo() { return &handle_.io; }
    size_t negativeSeeks() const { return negativeSeeks_; }

private:
    struct Handle {
        HostIo io;
        HostWithBytesBelowZero* owner;
    };
    static HostWithBytesBelowZero& of(HostIo* io) { return *reinterpret_cast<Handle*>(io)->owner; }

    static int32_t IWP_CDECL read(HostIo* io, void* buffer, uint32_t count, uint32_t* got) {
        HostWithBytesBelowZero& h = of(io);
        uint8_t* out = static_cast<uint8_t*>(buffer);
        uint32_t n = 0;
        for (; n < count; ++n, ++h.position_) {
            const int64_t at = h.position_;
            const int64_t below = at + static_cast<int64_t>(h.below_.size());
            if (at < 0 && below >= 0) out[n] = h.below_[static_cast<size_t>(below)];
            else if (at >= 0 && at < static_cast<int64_t>(h.file_.size())) out[n] = h.file_[static_cast<size_t>(at)];
            else break;
        }
        *got = n;
        return 0;
    }
    static int32_t IWP_CDECL seek(HostIo* io, uint32_t origin, int32_t offset) {
        HostWithBytesBelowZero& h = of(io);
        if (origin != 0) return 3;
        if (offset < 0) h.negativeSeeks_ += 1;
        h.position_ = offset;
        return 0;
    }
    static int32_t IWP_CDECL tell(HostIo* io, uint32_t* position) {
        *position = static_cast<uint32_t>(of(io).position_);
        return 0;
    }
    static int32_t IWP_CDECL getInfo(HostIo*, uint32_t, void*) { return 1; }  // no 64-bit operations

    Handle handle_{};
    std::vector<uint8_t> file_;
    std::vector<uint8_t> below_;
    int64_t position_ = 0;
    size_t negativeSeeks_ = 0;
};

// Block n of the area below zero (n negative) begins at index (n + blocks) * 1024.
std::vector<uint8_t> blockBelowZero(size_t blocks, std::vector<uint8_t> content) {
    std::vector<uint8_t> area(blocks * 1024, 0);
    std::copy(content.begin(), content.end(), area.begin());
    area[1022] = area[1023] = 0xFF;  // the block's link: the chain ends with it
    return area;
}

// Negative block numbers give negative offsets, and those go to the host as they are. A
// host that refuses them, or finds nothing there, gives the end of the data; a host that
// serves data there has that data used.
TEST(DamagedChains, NegativeBlockOffsetsGoToTheHostUnchanged) {
    struct Case {
        const char* what;
        std::function<void(DocumentBuilder&)> layout;
        std::vector<uint8_t> belowZero;
        std::string text;
        std::vector<uint8_t> perCharWhereNothingIsBelowZero, perCharFromBelowZero;
        std::string textFromBelowZero;
    } cases[] = {
        {"a stream listed at block -5",
         [](DocumentBuilder& d) { d.firstWord(1).headerBlocks(0xFFFB, 0).blockList({}); },
         // -5: end marker, table (3, 2) (5, 0xFF), then text that ends with a marker. The
         // reader is not moved to a block below 1, so the text comes after the table.
         blockBelowZero(5, {0x1F, 0xFF, 3, 2, 5, 0xFF, 'X', 'Y', 'Z', 0x1F, 0xFF}),
         "",
         {},
         {none, none, none},
         "XYZ"},
        {"a chain 1 -> -2",
         [](DocumentBuilder& d) { d.stream().blocks({1}).text("Hello").runs(5).link(0, 0xFFFE); },
         // -2 is the chain's last block: the run table is looked for there first.
         blockBelowZero(2, {0x1F, 0xFF, 3, 2, 2, 0xFF}),
         "Hello",
         {none, none, none, none, none},
         {none, none, b5, b5, b5},
         "Hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentBuilder doc;
        c.layout(doc);
        for (bool refuse : {true, false}) {
            SCOPED_TRACE(refuse ? "host refuses negative offsets" : "host finds no data below 0");
            iwpkit::Conversion conv = iwpkit::convert(doc, {.io = {.refuseNegativeOffsets = refuse}});
            expectEndedWithin(conv.calls, 2);
            EXPECT_EQ(conv.text(), c.text);
            EXPECT_EQ(attributesPerChar(conv.calls), c.perCharWhereNothingIsBelowZero);
            EXPECT_TRUE(std::any_of(conv.io.begin(), conv.io.end(), [](const iwphost::IoEvent& e) {
                return (e.op == IoOp::seek || e.op == IoOp::seek64) && e.value < 0;
            })) << "a negative offset reached the host";
        }
        {
            SCOPED_TRACE("host serves data below 0");
            iwpkit::ScopedBufferOption defaultBuffer(std::nullopt);
            HostWithBytesBelowZero io(doc.build(), c.belowZero);
            iwphost::RecordingHost host;
            auto run = iwphost::runConversion(iwpkit::linkedFilter(), io.hostIo(), host);
            ASSERT_TRUE(run.ok()) << run.error().message;
            EXPECT_GT(io.negativeSeeks(), 0u);
            expectEndedWithin(host.calls(), 2);
            EXPECT_EQ(iwphost::textOf(host.calls()), c.textFromBelowZero);
            EXPECT_EQ(attributesPerChar(host.calls()), c.perCharFromBelowZero);
        }
    }
}

}  // namespace
