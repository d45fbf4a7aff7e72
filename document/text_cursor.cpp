// Starting text streams, crossing block ends and recognising the end marker.
#include "document/text_cursor.h"

#include "boundary/host_calls.h"
#include "document/block_maps.h"
#include "document/run_table.h"

namespace iwp {

namespace {

// The end of a stream, at its end marker or where it would enter a block twice: the next
// stream starts, or after the last one the document ends, and a further read reports
// the end again. The re-read of a format line ends with its stream; it never changes
// stream.
uint16_t endStream(LocalStream* s, FilterProc* proc, CursorPass pass) {
    if (pass == rereadPass) return endValue;
    ProcSaveData& save = proc->save;
    save.docIndex = static_cast<int16_t>(save.docIndex + 1);
    if (documentEnded(proc) || save.docIndex < 0) return endValue;
    save.curBlock = proc->docBlocks[save.docIndex];
    startTextStream(s, proc);
    emitSpecial(proc, specialStreamChange);
    return unitSeparator;
}

uint8_t* enteredBlocks(FilterProc* proc, CursorPass pass) {
    BlockMaps* maps = blockMapsOf(proc);
    return pass == rereadPass ? maps->replayEntered : maps->streamEntered;
}

}  // namespace

void startTextStream(LocalStream* s, FilterProc* proc) {
    const int16_t last = followChain(s, proc);
    proc->save.runStackTop = 0;
    locateRunTable(last, s, proc);
    // A first block of 0 or below is taken as a link of 0 or below is at a block end: it
    // moves nothing, and the text is read from where the reader stands.
    if (proc->save.curBlock > 0) reposition(s, blockOffset(proc->save.curBlock));
    proc->cutAtBlockEnd = 0;
    startEntering(blockMapsOf(proc)->streamEntered, static_cast<int32_t>(currentOffset(s)));
}

// The reader's offsets are signed 32-bit: the block-end test and the block numbers are
// taken from an int32_t offset, so no stream can go on past 2 GB. Going on to a block
// whose first byte would not fit ends the stream as a block entered twice does. This is
// also what ends a host whose reads never report the end of its data.
namespace {
enum : int32_t { lastReachableBlock = INT32_MAX / blockSize };
static_assert(lastReachableBlock == 2097151);
static_assert(int64_t{lastReachableBlock + 1} * blockSize > INT32_MAX);
}  // namespace

// The block that reading goes on with is tested before anything of it is read, so a
// 0x1F as the last byte is never paired with a 0xFF from a block entered before. That
// last byte is still handed out: the reader is put back on it, so that the next read
// meets this block end once more, and that time ends the stream.
uint16_t crossBlockEnd(LocalStream* s, FilterProc* proc, uint16_t c, CursorPass pass) {
    if (proc->cutAtBlockEnd) {
        proc->cutAtBlockEnd = 0;
        return endStream(s, proc, pass);
    }
    const int32_t linkOffset = static_cast<int32_t>(currentOffset(s));
    const uint16_t link = readWord(s);
    // A link of 0 or below moves nothing: reading goes on with the block that follows
    // in the file. The end of the chain, and a link cut short (endValue), are below 0.
    const bool linked = static_cast<int16_t>(link) > 0;
    const int32_t next = linked ? static_cast<int16_t>(link) : linkOffset / blockSize + 1;
    if (next > lastReachableBlock || enterBlock(enteredBlocks(proc, pass), next)) {
        if (c == endValue) return endValue;
        reposition(s, static_cast<uint32_t>(linkOffset - 1));
        proc->cutAtBlockEnd = 1;
        return c;
    }
    proc->save.curBlock = static_cast<int16_t>(link);
    if (linked) reposition(s, blockOffset(static_cast<int16_t>(link)));
    if (c != unitSeparator) return c;
    return afterUnitSeparator(s, proc, pass);
}

uint16_t afterUnitSeparator(LocalStream* s, FilterProc* proc, CursorPass pass) {
    const uint16_t next = readByte(s);
    if (next != endMarkerSecond) {
        if (next != endValue) unreadByte(s);
        return unitSeparator;
    }
    return endStream(s, proc, pass);
}

CursorMark markCursor(const LocalStream* s, const FilterProc* proc) {
    return CursorMark{currentOffset(s), proc->save.curBlock, proc->cutAtBlockEnd};
}

void restoreCursor(LocalStream* s, FilterProc* proc, const CursorMark& mark) {
    reposition(s, mark.offset);
    proc->cutAtBlockEnd = mark.cutAtBlockEnd;
    proc->save.curBlock = mark.curBlock;
}

void startReread(LocalStream* s, FilterProc* proc, uint32_t offset) {
    proc->cutAtBlockEnd = 0;
    startEntering(blockMapsOf(proc)->replayEntered, static_cast<int32_t>(offset));
    reposition(s, offset);
}

}  // namespace iwp
