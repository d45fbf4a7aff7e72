// Save points: the reading position that the save area holds, taken and resumed.
#pragma once

#include "boundary/filter_proc.h"
#include "input/local_stream.h"

namespace iwp {

// Stores the reader's offset in the save area, for the host to copy out with the rest.
void tellPosition(const LocalStream* stream, FilterProc* proc);

// Goes on from the position in the save area: rebuilds the run window it was saved with
// and puts the reader on the saved offset.
void resumeAt(LocalStream* stream, FilterProc* proc);

}  // namespace iwp
