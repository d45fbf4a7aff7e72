// The per-document instance record. Its layout is part of the host interface: the host
// copies the first 36 bytes (the save area) out and back, and finds the host routine
// table at the offset that VwGetInfo reports. Bytes 0 to 1271 are the same on every
// target; only the host part after them follows the width of a pointer.
//
// DESIGN.md lists the invariants the filter relies on: what the save area holds, when
// the reader may be moved, and every bound on damaged input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "boundary/iwpfilter.h"

// The whole reading position. Little-endian, no padding.
struct ProcSaveData {
    int32_t resumeOffset;       // reader offset stored by VwStreamTell, used by VwStreamSeek
    uint32_t formatLineOffset;  // offset of the current format line's first byte; 0 = none yet
    int32_t lineSpacing;        // twips, from the current format line
    int16_t docIndex;           // index in docBlocks of the text stream being read
    int8_t runStackTop;         // top of the runWindowOffsets stack
    int8_t runIndex;            // index in runPairs of the current run
    int16_t runRemaining;       // text bytes left in the current run; negative = used up
    int16_t curBlock;           // block being read
    int16_t prevBlock;          // block before the last block of the chain followed last
    int16_t curAttr;            // attribute code of the current run
    uint8_t attr2On;            // 1 while host character attribute 2 is on
    uint8_t attr4On;
    uint8_t attr5On;
    uint8_t attr11On;
    uint8_t attr10On;
    int8_t alignCode;     // alignment last sent with SOSetFormat selector 12
    uint8_t reserved[2];  // never written by the filter; travels with the copy
    int32_t leftIndent;   // indent last sent with SOSetFormat selector 13; 0 = none
};
static_assert(offsetof(ProcSaveData, resumeOffset) == 0);
static_assert(offsetof(ProcSaveData, formatLineOffset) == 4);
static_assert(offsetof(ProcSaveData, lineSpacing) == 8);
static_assert(offsetof(ProcSaveData, docIndex) == 12);
static_assert(offsetof(ProcSaveData, runStackTop) == 14);
static_assert(offsetof(ProcSaveData, runIndex) == 15);
static_assert(offsetof(ProcSaveData, runRemaining) == 16);
static_assert(offsetof(ProcSaveData, curBlock) == 18);
static_assert(offsetof(ProcSaveData, prevBlock) == 20);
static_assert(offsetof(ProcSaveData, curAttr) == 22);
static_assert(offsetof(ProcSaveData, attr2On) == 24);
static_assert(offsetof(ProcSaveData, attr4On) == 25);
static_assert(offsetof(ProcSaveData, attr5On) == 26);
static_assert(offsetof(ProcSaveData, attr11On) == 27);
static_assert(offsetof(ProcSaveData, attr10On) == 28);
static_assert(offsetof(ProcSaveData, alignCode) == 29);
static_assert(offsetof(ProcSaveData, reserved) == 30);
static_assert(offsetof(ProcSaveData, leftIndent) == 32);
static_assert(sizeof(ProcSaveData) == saveAreaSize);

// One pair of the attribute run table, as stored in the file.
struct RunPair {
    uint8_t count;
    uint8_t attr;
};
static_assert(sizeof(RunPair) == 2);

enum : int {
    maxTextStreams = 255,     // entries of docBlocks; at most 254 are counted
    maxTabStops = 200,        // entries of tabColumns and bits of decimalTabBits
    runPairsPerWindow = 100,  // pairs of the run table held in memory at once
    maxRecordedWindows = 20,  // window offsets the run-table stack can hold
    hostRoutineSlots = 150,
};

// The column that ends the list in tabColumns; a column of the ruler is never negative.
enum : int16_t { tabListEnd = -1 };

struct FilterProc {
    ProcSaveData save;  // 0

    // Private state: none of it is part of the save area. What a call needs only while it
    // runs is passed as arguments; what stays here is said to outlive a call, and why.
    // The maps of blocks entered are too large for the record: they follow it in the
    // same allocation (document/block_maps.h).
    uint8_t reserved36[4];  // 36
    // 40: the header's list of text streams, read once by VwStreamOpen; every change of
    // stream and every resumption looks its next first block up here.
    int16_t docBlocks[maxTextStreams];
    uint8_t reserved550;  // 550
    // 551: 1 once the last byte before a block the stream entered already went out. The
    // read that meets that block end again ends the stream, and it may be the next call's
    // first: the byte may end a paragraph at which the host takes control back.
    uint8_t cutAtBlockEnd;
    // 552: the current format line's stops, ended by tabListEnd. The opening of every
    // read rebuilds the list from formatLineOffset, so no value of it is used across
    // calls; it lives here, where the layout places it, because the stops of one format
    // line serve every indent and decimal tab of the read that follows it.
    int16_t tabColumns[maxTabStops];
    // 952: the stops the decimal-tab look-ahead marked, one bit each. Cleared by the
    // opening of every read and by each format line: like tabColumns it serves the rest
    // of one read only.
    uint8_t decimalTabBits[maxTabStops / 8];
    // 977: the current run table begins in the block before the last, so a load may meet
    // its block end. Every later reload of a window, in this call or a later one, must
    // read the table as its first load did.
    uint8_t runTableCrossing;
    // 978: the number of text streams in docBlocks; it bounds docIndex at every change of
    // stream and at every resumption.
    int16_t docCount;
    // 980: bit w is set when the end marker's 0xFF had been read as window w began, so
    // that a reload of window w in a later call reads it exactly as its first load did.
    uint32_t runWindowMarkerBits;
    uint8_t reserved984[8];  // 984
    // 992: where each window of the current run table begins; advanceRun reloads the
    // window before the one in memory from here when this one is used up, in whatever
    // call that happens. The save area holds only runStackTop, the top of this stack.
    uint32_t runWindowOffsets[maxRecordedWindows];
    // 1072: the window of the run table in memory; its pairs at runIndex and below are
    // the runs still to come, handed out over as many calls as the text takes.
    RunPair runPairs[runPairsPerWindow];

    // Host part.
    HostRoutine hostRoutines[hostRoutineSlots];  // 1272
    uintptr_t user1;
    uintptr_t user2;
    uintptr_t reserved;
    FilterProc* self;
};
static_assert(offsetof(FilterProc, reserved36) == 36);
static_assert(offsetof(FilterProc, docBlocks) == 40);
static_assert(offsetof(FilterProc, reserved550) == 550);
static_assert(offsetof(FilterProc, cutAtBlockEnd) == 551);
static_assert(offsetof(FilterProc, tabColumns) == 552);
static_assert(offsetof(FilterProc, decimalTabBits) == 952);
static_assert(offsetof(FilterProc, runTableCrossing) == 977);
static_assert(offsetof(FilterProc, docCount) == 978);
static_assert(offsetof(FilterProc, runWindowMarkerBits) == 980);
static_assert(offsetof(FilterProc, reserved984) == 984);
static_assert(offsetof(FilterProc, runWindowOffsets) == 992);
static_assert(offsetof(FilterProc, runPairs) == 1072);
static_assert(offsetof(FilterProc, hostRoutines) == 1272);
static_assert(offsetof(FilterProc, user1) == 1272 + hostRoutineSlots * sizeof(void*));
static_assert(offsetof(FilterProc, user2) == offsetof(FilterProc, user1) + sizeof(void*));
static_assert(offsetof(FilterProc, reserved) == offsetof(FilterProc, user2) + sizeof(void*));
static_assert(offsetof(FilterProc, self) == offsetof(FilterProc, reserved) + sizeof(void*));
// With 32-bit pointers the host part is the host's own layout: 150 slots of 4 bytes,
// then user1, user2, the reserved word and self.
static_assert(sizeof(void*) != 4 || offsetof(FilterProc, user1) == 1872);
static_assert(sizeof(void*) != 4 || offsetof(FilterProc, user2) == 1876);
static_assert(sizeof(void*) != 4 || offsetof(FilterProc, reserved) == 1880);
static_assert(sizeof(void*) != 4 || offsetof(FilterProc, self) == 1884);
static_assert(sizeof(void*) != 4 || sizeof(FilterProc) == 1888);
static_assert(sizeof(void*) != 8 || sizeof(FilterProc) == 2504);
