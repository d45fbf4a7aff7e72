// Format lines: the ruler after text code 134 that sets the line spacing and tab stops.
#pragma once

#include "boundary/filter_proc.h"
#include "input/local_stream.h"

// Reads a format line from the cursor's position, rebuilds tabColumns and lineSpacing,
// and sends the stops and the spacing. With countRuns its bytes count against the runs.
// Returns true when the text ended inside the line.
bool readFormatLine(LocalStream* s, FilterProc* proc, bool countRuns);

// Sends the whole tab-stop list between the list's opening and closing calls.
void sendTabStops(FilterProc* proc, bool withDecimalMarks);

// Twips of ruler column n.
inline int32_t columnTwips(int32_t column) { return (column + 2) * 144; }
