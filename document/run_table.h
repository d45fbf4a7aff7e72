// The attribute run table stored behind each text stream's end marker: pairs of (run
// length, attribute code) in reverse text order, held in memory 100 pairs at a time.
#pragma once

#include "boundary/filter_proc.h"
#include "input/local_stream.h"

namespace iwp {

// Finds the table of the stream whose chain ends at lastBlock (prevBlock holds the block
// before it) and loads the run state for the stream's first text byte, recording the
// window offsets from runStackTop on. Moves the reader.
void locateRunTable(int16_t lastBlock, LocalStream* s, FilterProc* proc);

// Finds the same table and loads it as the stream's start did, up to the window that was
// in memory when a save area with stack top savedTop was taken. True when that window
// is in memory; the run state is then the window's, runIndex and runStackTop excepted.
bool locateSavedRunWindow(int16_t lastBlock, int8_t savedTop, LocalStream* s, FilterProc* proc);

// Reads a recorded window of pairs again from the reader's position. `crossing` says the
// table begins in the block before the last and may meet its block end; `markerRead`
// says the end marker's 0xFF has been read already.
void loadRunWindow(LocalStream* s, bool crossing, bool markerRead, FilterProc* proc);

// Makes the next run of the text current, reloading the window before when this one is
// used up. Leaves the reader where it found it.
void advanceRun(LocalStream* s, FilterProc* proc);

// The last run of the table has been handed out: advanceRun changes nothing any more.
inline bool runTableUsedUp(const ProcSaveData& save) { return save.runIndex == 0 && save.runStackTop < 0; }

}  // namespace iwp
