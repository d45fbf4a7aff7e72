// The text cursor: the document's text as one run of bytes, across block ends (through
// the link words) and from one text stream to the next.
#pragma once

#include "boundary/filter_proc.h"
#include "document/file_layout.h"
#include "input/local_stream.h"

enum : uint8_t { unitSeparator = 0x1F, endMarkerSecond = 0xFF };

// Starts the stream whose first block is in curBlock: locates its run table and puts
// the reader on its first byte.
void startTextStream(LocalStream* s, FilterProc* proc);

// After a block's last content byte c, just read: reads the link word and enters the
// block that reading goes on with, then hands out c as nextTextByte does. When this
// stream has entered that block already, c is handed out alone and the stream ends at
// this block end instead, as at an end marker.
uint16_t crossBlockEnd(LocalStream* s, FilterProc* proc, uint16_t c);

// After a 0x1F: recognises the end marker and changes stream, or hands out the 0x1F.
uint16_t afterUnitSeparator(LocalStream* s, FilterProc* proc);

// The next text byte, or the end value at the end of the data or of the last stream.
inline uint16_t nextTextByte(LocalStream* s, FilterProc* proc) {
    uint16_t c = readByte(s);
    if (static_cast<int32_t>(currentOffset(s)) % blockSize == blockContentBytes) return crossBlockEnd(s, proc, c);
    if (c != unitSeparator) return c;
    return afterUnitSeparator(s, proc);
}
