// Format lines: the ruler after text code 134 that sets the line spacing and tab stops.
#pragma once

#include "boundary/filter_proc.h"
#include "document/text_cursor.h"
#include "input/local_stream.h"

namespace iwp {

// Reads a format line from the cursor's position, rebuilds tabColumns and lineSpacing,
// and sends the stops and the spacing. In the text pass its bytes count against the
// runs; a re-read's bytes were counted when the line was first read. Returns true when
// the text ended inside the line.
bool readFormatLine(LocalStream* s, FilterProc* proc, CursorPass pass);

// Sends the whole tab-stop list between the list's opening and closing calls.
void sendTabStops(FilterProc* proc, bool withDecimalMarks);

// Twips of the line spacing of a document's start, and of a format line whose first byte
// names no spacing: single spacing.
constexpr int32_t defaultLineSpacing = 240;

// Twips of ruler column n.
inline int32_t columnTwips(int32_t column) { return (column + 2) * 144; }

}  // namespace iwp
