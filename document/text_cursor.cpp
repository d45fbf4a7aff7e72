// Starting text streams, crossing block ends and recognising the end marker.
#include "document/text_cursor.h"

#include "boundary/host_calls.h"
#include "document/run_table.h"

namespace {

// The position after the last stream's end: a further read reports the end again.
void endDocument(FilterProc* proc) { proc->save.docIndex = proc->docCount; }

}  // namespace

void startTextStream(LocalStream* s, FilterProc* proc) {
    const int16_t last = followChain(s, proc);
    proc->blockEndsCrossed = 0;
    proc->save.runStackTop = 0;
    locateRunTable(last, s, proc);
    if (proc->save.curBlock > 0) reposition(s, blockOffset(proc->save.curBlock));
}

// A well-formed stream crosses one block end fewer than its chain has blocks. Reaching
// the chain's count means the links came back to a block already read (or the chain
// ended before its end marker), and the text ends there, so that a damaged file gives
// no more text than its distinct blocks hold. The byte just read, the last content byte
// of the last distinct block, is still handed out: the reader is put back on it, so
// that the next read meets this block end once more, and that time ends the text.
bool crossBlockEnd(LocalStream* s, FilterProc* proc, uint16_t lastByte) {
    proc->blockEndsCrossed += 1;
    if (proc->blockEndsCrossed >= proc->chainBlocks) {
        if (!proc->formatLineReplay) endDocument(proc);
        if (proc->blockEndsCrossed > proc->chainBlocks || lastByte == endValue) return false;
        unreadByte(s);
        return true;
    }
    const uint16_t link = readWord(s);
    proc->save.curBlock = static_cast<int16_t>(link);
    // A link of 0 or below moves nothing: reading goes on with the block that follows
    // in the file.
    if (static_cast<int16_t>(link) > 0) reposition(s, blockOffset(static_cast<int16_t>(link)));
    return true;
}

uint16_t afterUnitSeparator(LocalStream* s, FilterProc* proc) {
    const uint16_t next = readByte(s);
    if (next != endMarkerSecond) {
        if (next != endValue) unreadByte(s);
        return unitSeparator;
    }
    // The re-read of a format line ends with its stream; it never changes stream.
    if (proc->formatLineReplay) return endValue;
    ProcSaveData& save = proc->save;
    save.docIndex = static_cast<int16_t>(save.docIndex + 1);
    if (save.docIndex >= proc->docCount || save.docIndex < 0) return endValue;
    save.curBlock = proc->docBlocks[save.docIndex];
    startTextStream(s, proc);
    emitSpecial(proc, specialStreamChange);
    return unitSeparator;
}
