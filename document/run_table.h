// The attribute run table stored behind each text stream's end marker: pairs of (run
// length, attribute code) in reverse text order, held in memory 100 pairs at a time.
#pragma once

#include "boundary/filter_proc.h"
#include "input/local_stream.h"

enum RunLoadResult : int32_t {
    runLoadSetRun = 0,             // a current run was set
    runLoadSeekStopped = 1,        // a seek-mode load rebuilt the window that was saved
    runLoadSeekMissedWindow = 2,   // a seek-mode load met the table's end before that window
};

// Finds the table of the stream whose chain ends at lastBlock (prevBlock holds the block
// before it) and loads the run state for the stream's first text byte. Moves the reader.
int32_t locateRunTable(int16_t lastBlock, LocalStream* s, FilterProc* proc);

// Reads up to a window of pairs from the reader's position. `crossing` says the table
// begins in the block before the last and may meet its block end; `markerRead` says the
// end marker's 0xFF has been read already.
int32_t loadRunWindow(LocalStream* s, uint16_t crossing, uint16_t markerRead, FilterProc* proc);

// Makes the next run of the text current, reloading the window before when this one is
// used up. Leaves the reader where it found it.
int32_t advanceRun(LocalStream* s, FilterProc* proc);
