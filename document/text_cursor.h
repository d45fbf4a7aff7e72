// The text cursor: the document's text as one run of bytes, across block ends (through
// the link words) and from one text stream to the next.
#pragma once

#include "boundary/filter_proc.h"
#include "document/file_layout.h"
#include "input/local_stream.h"

namespace iwp {

enum : uint8_t { unitSeparator = 0x1F, endMarkerSecond = 0xFF };

// The reading that the cursor serves: the text of the stream, or the re-read of a format
// line, which enters blocks in a map of its own, so that the stream's map is the same
// after it as before, and which ends with its stream instead of changing stream.
enum CursorPass : uint8_t { textPass, rereadPass };

// The cursor's place: the reader's offset, curBlock, and whether the stream is cut at
// the block end ahead. A re-read marks it first and restores it after.
struct CursorMark {
    uint32_t offset;
    int16_t curBlock;
    uint8_t cutAtBlockEnd;
};

CursorMark markCursor(const LocalStream* s, const FilterProc* proc);
void restoreCursor(LocalStream* s, FilterProc* proc, const CursorMark& mark);

// Puts the cursor on `offset` for a re-read pass, with a fresh map of its own in which
// the block where it starts counts as entered.
void startReread(LocalStream* s, FilterProc* proc, uint32_t offset);

// Past the last stream's end, or in a file that lists no stream: the document has ended
// and the reader stands on no text. A save area the filter cannot have written is made
// to read so too.
inline bool documentEnded(const FilterProc* proc) { return proc->save.docIndex >= proc->docCount; }

// Starts the stream whose first block is in curBlock: locates its run table and puts
// the reader on its first byte.
void startTextStream(LocalStream* s, FilterProc* proc);

// After a block's last content byte c, just read: reads the link word and enters the
// block that reading goes on with, then hands out c as nextTextByte does. When this
// stream has entered that block already, c is handed out alone and the stream ends at
// this block end instead, as at an end marker.
uint16_t crossBlockEnd(LocalStream* s, FilterProc* proc, uint16_t c, CursorPass pass);

// After a 0x1F: recognises the end marker and changes stream, or hands out the 0x1F.
uint16_t afterUnitSeparator(LocalStream* s, FilterProc* proc, CursorPass pass);

// The next byte of the pass, or the end value at the end of the data or of the last
// stream (of the stream, for a re-read).
inline uint16_t nextCursorByte(LocalStream* s, FilterProc* proc, CursorPass pass) {
    uint16_t c = readByte(s);
    if (static_cast<int32_t>(currentOffset(s)) % blockSize == blockContentBytes) return crossBlockEnd(s, proc, c, pass);
    if (c != unitSeparator) return c;
    return afterUnitSeparator(s, proc, pass);
}

// The next text byte, or the end value at the end of the data or of the last stream.
inline uint16_t nextTextByte(LocalStream* s, FilterProc* proc) { return nextCursorByte(s, proc, textPass); }

}  // namespace iwp
