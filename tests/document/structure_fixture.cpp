/*
 * Drives the header, chain and run-table code on a harness, and separately works out what that
 * code should give. The driving helpers share the instance's save fields and the reader's
 * position, so a table has to be located before its runs are handed out. The computing helpers
 * take the pairs in file order and walk them from the back, because the last pair is the first run
 * of the text.
 */
#include "tests/document/structure_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace iwp;

namespace structure {

namespace {

// Has to match the window size of the run-table code, since the expected results place their
// reloads by it.
constexpr size_t pairsPerWindow = 100;

}  // namespace

void startFirstStream(iwpkit::Harness& h) {
    FilterProc* proc = h.proc();
    readHeader(h.stream(), proc);
    proc->save.curBlock = proc->docBlocks[0];
    startTextStream(h.stream(), proc);
}

void locateTableOf(iwpkit::Harness& h, int16_t first) {
    FilterProc* proc = h.proc();
    proc->save.curBlock = first;
    const int16_t last = followChain(h.stream(), proc);
    // Loading starts from a stack top of 0: a table of one window then leaves it at -1, and one of
    // 150 pairs at 0.
    proc->save.runStackTop = 0;
    locateRunTable(last, h.stream(), proc);
    reposition(h.stream(), blockOffset(first));
}

std::vector<uint16_t> readText(iwpkit::Harness& h, size_t limit) {
    std::vector<uint16_t> out;
    while (out.size() < limit) {
        out.push_back(nextTextByte(h.stream(), h.proc()));
        if (out.back() == endValue) break;
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const HandedRun& r) {
    return out << "(" << int{r.count} << ", " << int{r.attr} << ") remaining " << r.remaining;
}

std::vector<HandedRun> handOutRuns(iwpkit::Harness& h, size_t limit) {
    FilterProc* proc = h.proc();
    const ProcSaveData& save = proc->save;
    auto current = [&] {
        const ::RunPair& p = proc->runPairs[save.runIndex];
        return HandedRun{p.count, p.attr, save.runRemaining};
    };
    std::vector<HandedRun> runs{current()};
    const uint32_t textOffset = currentOffset(h.stream());
    // Pair 0 with no window left on the stack is the last run, and advanceRun changes nothing from
    // there. A table of one pair therefore gives just the run the load made current.
    while (!(save.runIndex == 0 && save.runStackTop < 0)) {
        if (runs.size() == limit) {
            ADD_FAILURE() << "the table was not used up after " << limit << " runs";
            break;
        }
        advanceRun(h.stream(), proc);
        runs.push_back(current());
        if (currentOffset(h.stream()) != textOffset) {
            ADD_FAILURE() << "advanceRun left the reader at " << currentOffset(h.stream()) << ", not at " << textOffset
                          << ", after run " << runs.size() - 1;
            break;
        }
    }
    return runs;
}

std::vector<HandedRun> expectedRuns(const Pairs& fileOrder, const std::set<size_t>& skipped) {
    std::vector<HandedRun> runs;
    const size_t lastWindow = (fileOrder.size() - 1) / pairsPerWindow;
    auto window = [&](size_t w, size_t top) {
        // Counts down from top to the window's first pair without wrapping below 0. For 150 pairs
        // the order is 149 to 100, then 99 to 0, and only 149 and 99 have 1 taken off; a count of
        // 0 there gives -1.
        for (size_t p = top + 1; p-- > w * pairsPerWindow;) {
            const bool made = p == top;  // by the load or reload of this window
            const int16_t remaining = static_cast<int16_t>(fileOrder[p].count - (made ? 1 : 0));
            runs.push_back({fileOrder[p].count, fileOrder[p].attr, remaining});
        }
    };
    window(lastWindow, fileOrder.size() - 1);
    for (size_t w = lastWindow; w-- > 0;)
        if (skipped.count(w) == 0) window(w, w * pairsPerWindow + pairsPerWindow - 1);
    return runs;
}

Pairs alternatingTable(size_t n, uint8_t firstCount, std::vector<uint8_t> counts) {
    Pairs pairs;
    for (size_t i = 0; i + 1 < n; ++i)
        pairs.push_back({counts[i % counts.size()], static_cast<uint8_t>(i % 2 == 0 ? 2 : 1)});
    pairs.push_back({firstCount, 0xFF});
    return pairs;
}

std::vector<uint8_t> attributesPerChar(std::span<const iwpkit::HostCall> calls) {
    uint8_t on = 0;
    std::vector<uint8_t> out;
    for (const iwpkit::HostCall& c : calls) {
        if (c.routine == iwphost::Routine::emitChar) out.push_back(on);
        if (c.routine != iwphost::Routine::setFormat || c.args[0] != 8) continue;
        uint8_t bit = 0;
        switch (c.args[1]) {
            case 2: bit = attr2Bit; break;
            case 4: bit = attr4Bit; break;
            case 5: bit = attr5Bit; break;
            case 10: bit = attr10Bit; break;
            case 11: bit = attr11Bit; break;
            default: ADD_FAILURE() << "attribute id " << c.args[1];
        }
        on = c.args[2] != 0 ? (on | bit) : (on & ~bit);
    }
    return out;
}

namespace {

uint8_t attributesOfCode(uint8_t code) {
    switch (code) {
        case 0:
        case 0xFF: return 0;
        case 1: return attr4Bit;
        case 2: return attr5Bit;
    }
    ADD_FAILURE() << "expectedAttributes knows no code " << int{code};
    return 0;
}

}  // namespace

// The pairs (4, 1), (0, 2), (2, 1), (3, 0xFF) with 14 characters give 3 of `before`, 3 of
// attr4Bit, 1 of attr5Bit and 5 of attr4Bit; the final cover adds the last 2. Since cover stops at
// textLength, longer tables are cut off there.
std::vector<uint8_t> expectedAttributes(const Pairs& fileOrder, size_t textLength, uint8_t before) {
    const size_t n = fileOrder.size();
    const size_t lastWindow = (n - 1) / pairsPerWindow;
    std::vector<uint8_t> out;
    auto cover = [&](size_t length, uint8_t bits) {
        for (size_t k = 0; k < length && out.size() < textLength; ++k) out.push_back(bits);
    };
    cover(fileOrder[n - 1].count, before);
    uint8_t last = before;
    for (size_t p = n - 1; p-- > 0;) {
        // The top pair of each window before the last is reached by a reload. With 150 pairs that
        // is pair 99: a count of 2 covers 2 characters there, but 3 at pair 98.
        const bool reloaded = p % pairsPerWindow == pairsPerWindow - 1 && p / pairsPerWindow < lastWindow;
        const size_t count = fileOrder[p].count;
        last = attributesOfCode(fileOrder[p].attr);
        cover(reloaded ? std::max<size_t>(count, 1) : count + 1, last);
    }
    cover(textLength, last);
    return out;
}

std::vector<uint8_t> letters(size_t n, size_t phase) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<uint8_t> out;
    // The 1 taken off keeps the string's terminating zero out of the text, so the pattern repeats
    // after 62 characters.
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(alphabet[(i + phase) % (sizeof alphabet - 1)]));
    return out;
}

}  // namespace structure
