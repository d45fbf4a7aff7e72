// Starting text streams, crossing block ends and recognising the end marker.
#include "document/text_cursor.h"

#include "boundary/host_calls.h"
#include "document/block_maps.h"
#include "document/run_table.h"

namespace {

// The end of a stream, at its end marker or where it would enter a block twice: the next
// stream starts, or after the last one the document ends, and a further read reports
// the end again. The re-read of a format line ends with its stream; it never changes
// stream.
uint16_t endStream(LocalStream* s, FilterProc* proc) {
    if (proc->formatLineReplay) return endValue;
    ProcSaveData& save = proc->save;
    save.docIndex = static_cast<int16_t>(save.docIndex + 1);
    if (save.docIndex >= proc->docCount || save.docIndex < 0) return endValue;
    save.curBlock = proc->docBlocks[save.docIndex];
    startTextStream(s, proc);
    emitSpecial(proc, specialStreamChange);
    return unitSeparator;
}

}  // namespace

void startTextStream(LocalStream* s, FilterProc* proc) {
    const int16_t last = followChain(s, proc);
    proc->save.runStackTop = 0;
    locateRunTable(last, s, proc);
    if (proc->save.curBlock > 0) reposition(s, blockOffset(proc->save.curBlock));
    proc->cutAtBlockEnd = 0;
    startEntering(blockMapsOf(proc)->streamEntered, static_cast<int32_t>(currentOffset(s)));
}

// The block that reading goes on with is tested before anything of it is read, so a
// 0x1F as the last byte is never paired with a 0xFF from a block entered before. That
// last byte is still handed out: the reader is put back on it, so that the next read
// meets this block end once more, and that time ends the stream.
uint16_t crossBlockEnd(LocalStream* s, FilterProc* proc, uint16_t c) {
    if (proc->cutAtBlockEnd) {
        proc->cutAtBlockEnd = 0;
        return endStream(s, proc);
    }
    const int32_t linkOffset = static_cast<int32_t>(currentOffset(s));
    const uint16_t link = readWord(s);
    // A link of 0 or below moves nothing: reading goes on with the block that follows
    // in the file.
    const bool linked = static_cast<int16_t>(link) > 0;
    const int32_t next = linked ? static_cast<int16_t>(link) : linkOffset / blockSize + 1;
    if (enterBlock(enteredBlocks(proc), next)) {
        if (c == endValue) return endValue;
        reposition(s, static_cast<uint32_t>(linkOffset - 1));
        proc->cutAtBlockEnd = 1;
        return c;
    }
    proc->save.curBlock = static_cast<int16_t>(link);
    if (linked) reposition(s, blockOffset(static_cast<int16_t>(link)));
    if (c != unitSeparator) return c;
    return afterUnitSeparator(s, proc);
}

uint16_t afterUnitSeparator(LocalStream* s, FilterProc* proc) {
    const uint16_t next = readByte(s);
    if (next != endMarkerSecond) {
        if (next != endValue) unreadByte(s);
        return unitSeparator;
    }
    return endStream(s, proc);
}
