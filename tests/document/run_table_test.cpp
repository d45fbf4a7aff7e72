// The attribute run table: finding it behind the end marker, loading it a window at a
// time, and handing its runs out in text order.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "tests/document/structure_fixture.h"

using namespace iwp;

namespace {

using iwpkit::DocumentBuilder;
using iwpkit::Harness;
using structure::expectedRuns;
using structure::HandedRun;
using structure::handOutRuns;
using structure::letters;
using structure::Pairs;

struct RunState {
    int8_t runIndex;
    int16_t runRemaining;
    int16_t curAttr;
    int8_t runStackTop;
    friend bool operator==(const RunState&, const RunState&) = default;
};

std::ostream& operator<<(std::ostream& out, const RunState& s) {
    return out << "runIndex " << int{s.runIndex} << ", runRemaining " << s.runRemaining << ", curAttr " << s.curAttr
               << ", runStackTop " << int{s.runStackTop};
}

RunState runState(const FilterProc* proc) {
    const ProcSaveData& s = proc->save;
    return {s.runIndex, s.runRemaining, s.curAttr, s.runStackTop};
}

std::vector<uint32_t> recordedOffsets(const FilterProc* proc, size_t windows) {
    return {proc->runWindowOffsets, proc->runWindowOffsets + windows};
}

// The offsets of the first `windows` windows of a table that lies in one piece.
std::vector<uint32_t> everyWindow(uint32_t tableOffset, size_t windows) {
    std::vector<uint32_t> out;
    for (size_t w = 0; w < windows; ++w) out.push_back(static_cast<uint32_t>(tableOffset + 200 * w));
    return out;
}

using PairValues = std::vector<std::pair<int, int>>;

PairValues windowInMemory(const FilterProc* proc) {
    PairValues out;
    for (int i = 0; i <= proc->save.runIndex; ++i) out.emplace_back(proc->runPairs[i].count, proc->runPairs[i].attr);
    return out;
}

PairValues valuesOf(Pairs::const_iterator from, Pairs::const_iterator to) {
    PairValues out;
    for (auto it = from; it != to; ++it) out.emplace_back(it->count, it->attr);
    return out;
}

TEST(RunTable, HandsOutTheRunsOfATableInTheLastBlockBackToFront) {
    DocumentBuilder doc;
    doc.stream().blocks({1}).text("Hello").tablePairs({{3, 2}, {5, 0xFF}});
    Harness h(doc.build());
    FilterProc* proc = h.proc();
    structure::locateTableOf(h, 1);
    const uint32_t textOffset = currentOffset(h.stream());

    EXPECT_EQ(runState(proc), (RunState{1, 4, 0xFF, -1}));
    EXPECT_EQ(proc->runWindowOffsets[0], doc.layout()[0].tableOffset);
    advanceRun(h.stream(), proc);
    EXPECT_EQ(runState(proc), (RunState{0, 3, 2, -1}));
    advanceRun(h.stream(), proc);
    EXPECT_EQ(runState(proc), (RunState{0, 3, 2, -1})) << "a used-up table changes nothing";
    EXPECT_EQ(currentOffset(h.stream()), textOffset);
}

TEST(RunTable, AnOnlyPairOfCountZeroLeavesTheRunUsedUp) {
    DocumentBuilder doc;
    doc.stream().blocks({1}).text("Hello").tablePairs({{0, 0xFF}});
    Harness h(doc.build());
    structure::locateTableOf(h, 1);
    EXPECT_EQ(runState(h.proc()), (RunState{0, -1, 0xFF, -1}));
    advanceRun(h.stream(), h.proc());
    EXPECT_EQ(runState(h.proc()), (RunState{0, -1, 0xFF, -1}));
}

// Tables of one window and of several, all in the last block: the window in memory after
// the load is the last one, and the windows before it are reloaded in turn.
TEST(RunTable, LoadsTheLastWindowAndReloadsTheOthersInTurn) {
    for (size_t n : {1u, 2u, 99u, 100u, 101u, 150u, 200u, 201u, 450u}) {
        SCOPED_TRACE(n);
        const Pairs pairs = structure::alternatingTable(n, 7, {5, 9, 3, 200, 17, 0, 1});
        DocumentBuilder doc;
        doc.stream().blocks({1}).text("Hi").tablePairs(pairs);
        Harness h(doc.build());
        FilterProc* proc = h.proc();
        structure::locateTableOf(h, 1);

        const size_t windows = (n - 1) / 100 + 1;
        EXPECT_EQ(runState(proc),
                  (RunState{static_cast<int8_t>((n - 1) % 100), 6, 0xFF, static_cast<int8_t>(windows - 2)}));
        EXPECT_EQ(windowInMemory(proc),
                  valuesOf(pairs.begin() + static_cast<ptrdiff_t>(100 * (windows - 1)), pairs.end()));
        EXPECT_EQ(recordedOffsets(proc, windows), everyWindow(doc.layout()[0].tableOffset, windows));
        EXPECT_EQ(handOutRuns(h), expectedRuns(pairs));
    }
}

TEST(RunTable, TheFiftiethRunOfA150PairTableReloadsWindowZero) {
    const Pairs pairs = structure::alternatingTable(150, 7, {5, 9, 3});
    DocumentBuilder doc;
    doc.stream().blocks({1}).text("Hi").tablePairs(pairs);
    Harness h(doc.build(), {.bufferKb = 1});
    FilterProc* proc = h.proc();
    structure::locateTableOf(h, 1);
    const uint32_t textOffset = currentOffset(h.stream());
    ASSERT_EQ(runState(proc), (RunState{49, 6, 0xFF, 0}));

    for (int k = 1; k <= 49; ++k) advanceRun(h.stream(), proc);
    EXPECT_EQ(runState(proc), (RunState{0, pairs[100].count, pairs[100].attr, 0}));
    advanceRun(h.stream(), proc);
    EXPECT_EQ(runState(proc), (RunState{99, static_cast<int16_t>(pairs[99].count - 1), pairs[99].attr, -1}));
    EXPECT_EQ(windowInMemory(proc), valuesOf(pairs.begin(), pairs.begin() + 100));
    EXPECT_EQ(currentOffset(h.stream()), textOffset) << "the reader is back on its text offset";
}

// The end marker or the table near the end of the block before the last: the table runs
// on at offset 0 of the last block, past the link word.
TEST(RunTable, ATableFromTheBlockBeforeTheLastSkipsTheLinkWord) {
    for (size_t textLength = 1015; textLength <= 1021; ++textLength) {
        SCOPED_TRACE(textLength);
        const Pairs pairs = {{4, 2}, {6, 1}, {8, 2}, {3, 0xFF}};
        DocumentBuilder doc;
        doc.stream().blocks({3, 6}).bytes(letters(textLength)).tablePairs(pairs);
        Harness h(doc.build());
        structure::locateTableOf(h, 3);
        // The first pair's position, as the reader stands before the block end: from a
        // marker that ends at offset 1021 or is split, that is the link word.
        EXPECT_EQ(h.proc()->runWindowOffsets[0], 3 * 1024 + std::min<uint32_t>(textLength + 2, 1022));
        EXPECT_EQ(handOutRuns(h), expectedRuns(pairs));
    }
}

TEST(RunTable, TheEndOfTheDataEndsTheTable) {
    struct Case {
        const char* what;
        std::function<void(DocumentBuilder&, uint32_t tableOffset)> damage;
        RunState state;
        std::vector<HandedRun> runs;
    } cases[] = {
        {"inside the last pair, after its count",
         [](DocumentBuilder& d, uint32_t t) { d.truncate(t + 3); },
         {1, 4, 0xFF, -1},
         {{5, 0xFF, 4}, {3, 2, 3}}},
        {"between two pairs",
         [](DocumentBuilder& d, uint32_t t) { d.truncate(t + 2); },
         {1, 254, 0xFF, -1},
         {{0xFF, 0xFF, 254}, {3, 2, 3}}},
        {"right after the end marker",
         [](DocumentBuilder& d, uint32_t t) { d.truncate(t); },
         {0, 254, 0xFF, -1},
         {{0xFF, 0xFF, 254}}},
        {"no 0x1F in either block: one run of 255 bytes",
         [](DocumentBuilder& d, uint32_t t) {
             d.pokeBytes(t - 2, {'x', 'x', 'x', 'x', 'x', 'x'});
         },
         {0, 254, 0xFF, -1},
         {{0xFF, 0xFF, 254}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentBuilder doc;
        doc.stream().blocks({2, 3}).bytes(letters(1500)).tablePairs({{3, 2}, {5, 0xFF}});
        c.damage(doc, doc.layout()[0].tableOffset);
        Harness h(doc.build());
        structure::locateTableOf(h, 2);
        EXPECT_EQ(runState(h.proc()), c.state);
        EXPECT_EQ(handOutRuns(h), c.runs);
    }
}

// Tables longer than the window stack can record. Such a table cannot follow link words
// (it spans several blocks), so it is laid straight into the file behind the marker and
// located from its block directly.
TEST(RunTable, ATableOfMoreThanTwentyWindowsRecordsTheFirstTwentyOnly) {
    struct Case {
        size_t pairs;
        std::set<size_t> neverHandedOut;
    } cases[] = {{2000, {}}, {2001, {19}}, {2150, {19, 20}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs);
        const Pairs pairs = structure::alternatingTable(c.pairs, 7, {5, 9, 3, 200, 17});
        std::vector<uint8_t> raw;
        for (const iwpkit::RunPair& p : pairs) raw.insert(raw.end(), {p.count, p.attr});
        DocumentBuilder doc;
        doc.stream().blocks({1}).text("AB");
        const uint32_t tableOffset = doc.layout()[0].tableOffset;
        doc.pokeBytes(tableOffset, raw);
        Harness h(doc.build());
        FilterProc* proc = h.proc();
        proc->save.prevBlock = 1;
        proc->save.runStackTop = 0;

        std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(proc), reinterpret_cast<uint8_t*>(proc) + 1272);
        locateRunTable(1, h.stream(), proc);
        reposition(h.stream(), 1024);

        EXPECT_EQ(proc->save.runStackTop, 18);
        EXPECT_EQ(proc->save.runIndex, static_cast<int8_t>((c.pairs - 1) % 100));
        EXPECT_EQ(recordedOffsets(proc, 20), everyWindow(tableOffset, 20));
        // Nothing but the run state, the window stack, the window and the load's own
        // private fields may change.
        const std::pair<size_t, size_t> written[] = {
            {offsetof(ProcSaveData, runStackTop), offsetof(ProcSaveData, runRemaining) + 2},
            {offsetof(ProcSaveData, curAttr), offsetof(ProcSaveData, curAttr) + 2},
            {offsetof(FilterProc, runTableCrossing), offsetof(FilterProc, runTableCrossing) + 1},
            {offsetof(FilterProc, runWindowMarkerBits), offsetof(FilterProc, runWindowMarkerBits) + 4},
            {offsetof(FilterProc, runWindowOffsets), 1272},
        };
        const uint8_t* after = reinterpret_cast<const uint8_t*>(proc);
        for (size_t i = 0; i < before.size(); ++i) {
            bool allowed = false;
            for (const auto& [from, to] : written) allowed = allowed || (i >= from && i < to);
            if (!allowed) {
                ASSERT_EQ(after[i], before[i]) << "byte " << i << " of the instance was written";
            }
        }
        EXPECT_EQ(handOutRuns(h, 3000), expectedRuns(pairs, c.neverHandedOut));
    }
}

// A table of several windows that begins in the block before the last and runs on into
// the last block: one window spans the block end, and its recorded position may be the
// link word itself or a pair split by the block end. Reloading it must read it exactly
// as the first load did, so every run comes out as the builder wrote it, both from the
// run-table code and in the attributes a whole conversion sends.
TEST(RunTable, AReloadReadsAWindowAcrossTheBlockEndAsTheFirstLoadDid) {
    constexpr uint32_t a = 3 * 1024, b = 6 * 1024;  // the chain 3 -> 6
    struct Case {
        size_t textLength;
        std::vector<uint32_t> windowOffsets;
    } cases[] = {
        {619, {a + 621, a + 821, a + 1021, b + 199}},  // window 2 begins with a split pair
        {620, {a + 622, a + 822, a + 1022, b + 200}},  // window 2 is recorded on the link word
        {621, {a + 623, a + 823, b + 1, b + 201}},     {1019, {a + 1021, b + 199, b + 399, b + 599}},
        {1020, {a + 1022, b + 200, b + 400, b + 600}},  // marker ends block 3
        {1021, {a + 1022, b + 201, b + 401, b + 601}},  // marker split: the reload skips its 0xFF again
    };
    const Pairs pairs = structure::alternatingTable(350, 2, {0, 1});
    for (const Case& c : cases) {
        for (uint32_t kb : {1u, 8u}) {
            SCOPED_TRACE(testing::Message() << "text " << c.textLength << ", buffer " << kb << " KB");
            DocumentBuilder doc;
            doc.stream().blocks({3, 6}).bytes(letters(c.textLength)).tablePairs(pairs);
            {
                Harness h(doc.build(), {.bufferKb = kb});
                structure::locateTableOf(h, 3);
                EXPECT_EQ(recordedOffsets(h.proc(), 4), c.windowOffsets);
                EXPECT_EQ(handOutRuns(h), expectedRuns(pairs));
            }
            iwpkit::Conversion conv = iwpkit::convert(doc, {.bufferKb = kb});
            const std::vector<uint8_t> text = letters(c.textLength);
            EXPECT_EQ(conv.text(), std::string(text.begin(), text.end()));
            EXPECT_EQ(structure::attributesPerChar(conv.calls), structure::expectedAttributes(pairs, c.textLength));
        }
    }
}

}  // namespace
