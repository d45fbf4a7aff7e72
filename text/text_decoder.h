// The text decoder: a document's text as host calls, one paragraph stretch at a time.
#pragma once

#include "boundary/filter_proc.h"
#include "input/local_stream.h"

namespace iwp {

// Reads the header, starts the first text stream and sets the reading state of the
// document's start. Writes the file-information record through info; sends nothing.
void openDocument(LocalStream* stream, uint32_t* info, FilterProc* proc);

// Re-sends the state in force, then converts text until the host's break routine asks
// for control back at a paragraph end, or the document ends.
void readStretch(LocalStream* stream, FilterProc* proc);

}  // namespace iwp
