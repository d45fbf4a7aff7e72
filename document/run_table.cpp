// Locating, loading and handing out the attribute run table of a text stream.
#include "document/run_table.h"

#include "document/file_layout.h"
#include "document/text_cursor.h"

namespace iwp {

namespace {

// A table that begins in the block before the last crosses at most one block end. A
// load that meets a second one is reading blocks that link back on themselves, and
// stops as if the data had ended there.
constexpr int maxLinksPerLoad = 1;

// Windows of a table longer than the stack can record: the last one is loaded, and the
// stack then names window maxRecordedWindows - 2.
constexpr int8_t topAfterLongTable = maxRecordedWindows - 2;

constexpr uint16_t lastPairAttr = 0xFF;

// A table that follows its chain holds at most a thousand pairs, and of a longer one
// laid straight into the file only the first 20 windows and the last are ever handed
// out. A load that has read this many pairs without a 0xFF pair is reading data that
// is no table (a host whose reads never end), and ends there as at the end of the data.
constexpr int32_t maxPairsPerLoad = 1 << 20;

// What a load is for, given by its caller for the one call. A load at a stream's start
// records every window it begins and leaves the current run set; a reload reads one
// recorded window again and records nothing; a load for a resumed position reads as the
// first one did but stops at the window that was in memory when the position was saved.
enum RunLoadPurpose { loadAtStreamStart, loadToReload, loadToResume };

struct RunLoad {
    RunLoadPurpose purpose;
    int8_t savedTop;  // loadToResume: runStackTop of the save area being resumed
};

enum RunLoadResult {
    runLoadSetRun,            // a current run was set
    runLoadSeekStopped,       // a resuming load rebuilt the window that was saved
    runLoadSeekMissedWindow,  // a resuming load met the table's end before that window
};

struct PairReading {
    LocalStream* s;
    bool crossing;
    bool markerRead;
    bool absent;  // no table was found: every pair reads as two end values
    int linksLeft;
    int32_t pairsLeft;
};

// Follows the link word the reader stands on. False when the load has followed as many
// links as a table can need.
bool followTableLink(PairReading* r) {
    if (r->linksLeft == 0) return false;
    r->linksLeft -= 1;
    reposition(r->s, blockOffset(static_cast<int16_t>(readWord(r->s))));
    return true;
}

// Reads one (count, attribute) pair. Across a block end the link word is skipped, and
// the end marker's 0xFF at the start of the next block too when it is still unread.
void readPair(PairReading* r, uint16_t* count, uint16_t* attr) {
    LocalStream* s = r->s;
    if (r->absent || r->pairsLeft == 0) {
        *count = *attr = endValue;
        return;
    }
    r->pairsLeft -= 1;
    if (r->crossing) {
        int32_t at = static_cast<int32_t>(currentOffset(s)) % blockSize;
        if (at == blockContentBytes) {
            if (!followTableLink(r)) {
                *count = *attr = endValue;
                return;
            }
            if (!r->markerRead) {
                readByte(s);
                r->markerRead = true;
            }
        } else if (at == blockContentBytes - 1) {
            *count = readByte(s);
            *attr = followTableLink(r) ? readByte(s) : uint16_t{endValue};
            return;
        }
    }
    *count = readByte(s);
    *attr = readByte(s);
}

void recordWindow(LocalStream* s, FilterProc* proc, bool markerRead) {
    int8_t top = proc->save.runStackTop;
    if (top < 0 || top >= maxRecordedWindows) return;
    proc->runWindowOffsets[top] = currentOffset(s);
    // A reload must read the window as this load reads it, whatever the block end does.
    const uint32_t bit = 1u << top;
    proc->runWindowMarkerBits = markerRead ? proc->runWindowMarkerBits | bit : proc->runWindowMarkerBits & ~bit;
    proc->save.runStackTop = static_cast<int8_t>(top + 1);
}

// In a resuming load: has the load just completed the window that was in memory when
// the save area was taken? That is window savedTop + 1, or the table's last window when
// the saved stack top is the one a long table leaves.
bool isSeekTarget(int8_t savedTop, int window, bool tableEnded) {
    if (savedTop == topAfterLongTable) return tableEnded && window >= maxRecordedWindows - 1;
    return window == savedTop + 1;
}

}  // namespace

namespace {

RunLoadResult loadWindow(PairReading reading, RunLoad load, FilterProc* proc) {
    LocalStream* s = reading.s;
    const bool reloading = load.purpose == loadToReload;
    const bool seeking = load.purpose == loadToResume;
    int i = 0;
    int j = 0;
    int window = -1;  // window being read, counted from the table's start
    for (;;) {
        if (i == 0) {
            window += 1;
            if (!reloading) recordWindow(s, proc, reading.markerRead);
        }
        uint16_t count;
        uint16_t attr;
        readPair(&reading, &count, &attr);
        proc->runPairs[i].count = static_cast<uint8_t>(count);
        proc->runPairs[i].attr = static_cast<uint8_t>(attr);
        j = i;
        const int n = i + 1;
        if (reloading && n == runPairsPerWindow) break;
        i = n < runPairsPerWindow ? n : 0;
        const bool tableEnded = attr == lastPairAttr || attr == endValue;
        if (seeking && (tableEnded || n == runPairsPerWindow)) {
            if (isSeekTarget(load.savedTop, window, tableEnded)) return runLoadSeekStopped;
            if (tableEnded) return runLoadSeekMissedWindow;
        }
        if (tableEnded) {
            // The stack names the window before the one in memory.
            if (!reloading) proc->save.runStackTop = static_cast<int8_t>(proc->save.runStackTop - 2);
            break;
        }
    }
    proc->save.runIndex = static_cast<int8_t>(j);
    proc->save.runRemaining = static_cast<int16_t>(proc->runPairs[j].count - 1);
    proc->save.curAttr = proc->runPairs[j].attr;
    return runLoadSetRun;
}

PairReading pairReading(LocalStream* s, bool crossing, bool markerRead) {
    return PairReading{s, crossing, markerRead, false, maxLinksPerLoad, maxPairsPerLoad};
}

}  // namespace

void loadRunWindow(LocalStream* s, bool crossing, bool markerRead, FilterProc* proc) {
    loadWindow(pairReading(s, crossing, markerRead), RunLoad{loadToReload, 0}, proc);
}

namespace {

// The end marker of a well-formed stream lies in its last block or in the block before
// it, with at most its 0xFF spilling into the block after. A search for it reads the
// block it starts in and the one that follows in the file, no further: a stream whose
// last block holds no 0x1F would otherwise be searched to the end of the data at every
// stream start and every resumption.
constexpr uint32_t scanBlocks = 2;

enum ScanResult { foundUnitSeparator, scanEndedData, scanReachedBound };

// Reads on from the start of `block` until a 0x1F, the end of the data or the search
// bound; the file is read straight on, link words and all.
ScanResult scanToUnitSeparator(LocalStream* s, int16_t block) {
    const uint32_t start = blockOffset(block);
    reposition(s, start);
    for (;;) {
        if (currentOffset(s) - start >= scanBlocks * blockSize) return scanReachedBound;
        const uint16_t c = readByte(s);
        if (c == unitSeparator) return foundUnitSeparator;
        if (c == endValue) return scanEndedData;
    }
}

RunLoadResult loadTable(FilterProc* proc, PairReading reading, RunLoad load) {
    proc->runTableCrossing = reading.crossing;
    return loadWindow(reading, load, proc);
}

RunLoadResult locateTable(int16_t lastBlock, LocalStream* s, FilterProc* proc, RunLoad load) {
    if (scanToUnitSeparator(s, lastBlock) == foundUnitSeparator && readByte(s) == endMarkerSecond)
        return loadTable(proc, pairReading(s, false, true), load);

    // Not in the last block: the table begins after the first 0x1F of the block before
    // it. When the marker is split by the block end, the byte after its 0x1F is the low
    // byte of the link word, which goes back so that the load skips the link. A search
    // that finds no 0x1F there finds no table, as at the end of the data.
    PairReading reading = pairReading(s, true, false);
    if (scanToUnitSeparator(s, proc->save.prevBlock) == scanReachedBound) {
        reading.absent = true;
        return loadTable(proc, reading, load);
    }
    uint16_t c = readByte(s);
    if (c == endMarkerSecond) reading.markerRead = true;
    else if (c != endValue) unreadByte(s);
    return loadTable(proc, reading, load);
}

}  // namespace

void locateRunTable(int16_t lastBlock, LocalStream* s, FilterProc* proc) {
    locateTable(lastBlock, s, proc, RunLoad{loadAtStreamStart, 0});
}

bool locateSavedRunWindow(int16_t lastBlock, int8_t savedTop, LocalStream* s, FilterProc* proc) {
    return locateTable(lastBlock, s, proc, RunLoad{loadToResume, savedTop}) == runLoadSeekStopped;
}

void advanceRun(LocalStream* s, FilterProc* proc) {
    ProcSaveData& save = proc->save;
    // The filter itself leaves runIndex below runPairsPerWindow and runStackTop below
    // maxRecordedWindows. Other values come from a save area restored without the
    // VwStreamSeek that checks it; they name no window, and the table counts as used up.
    if (save.runIndex >= runPairsPerWindow || save.runStackTop >= maxRecordedWindows) {
        save.runIndex = 0;
        save.runStackTop = -1;
        return;
    }
    if (save.runIndex > 0) {
        save.runIndex = static_cast<int8_t>(save.runIndex - 1);
        save.runRemaining = proc->runPairs[save.runIndex].count;
        save.curAttr = proc->runPairs[save.runIndex].attr;
        return;
    }
    if (save.runStackTop < 0) return;  // the table is used up

    const uint32_t textOffset = currentOffset(s);
    const int8_t top = save.runStackTop;
    reposition(s, proc->runWindowOffsets[top]);
    loadRunWindow(s, proc->runTableCrossing != 0, ((proc->runWindowMarkerBits >> top) & 1u) != 0, proc);
    reposition(s, textOffset);
    save.runStackTop = static_cast<int8_t>(save.runStackTop - 1);
}

}  // namespace iwp
