// Resuming the conversion at a position the host saved.
#include "boundary/filter_proc.h"
#include "document/file_layout.h"
#include "document/run_table.h"
#include "document/text_cursor.h"

namespace {

// Between entry points the filter itself leaves only these values; anything else did
// not come from it and is never used as an index.
bool isFilterPosition(const FilterProc* proc) {
    const ProcSaveData& save = proc->save;
    return save.docIndex >= 0 && save.docIndex <= proc->docCount && save.runIndex >= 0 &&
           save.runIndex < runPairsPerWindow && save.runStackTop >= -1 &&
           save.runStackTop <= maxRecordedWindows - 2;
}

// A position that cannot be rebuilt reads as the end of the document.
void markEnded(FilterProc* proc) {
    proc->save.docIndex = proc->docCount;
    proc->save.runIndex = 0;
    proc->save.runStackTop = -1;
}

// Rebuilds the run window that was in memory when the position was saved, with the
// window offsets below it and the saved stack top. False when the table has no such
// window.
bool rebuildRunWindow(LocalStream* s, FilterProc* proc) {
    ProcSaveData& save = proc->save;
    proc->procFlags |= procLocatingForSeek;
    const int16_t last = followChain(s, proc);
    proc->blockEndsCrossed = 0;
    proc->seekTargetTop = save.runStackTop;
    save.runStackTop = 0;
    const int32_t loaded = locateRunTable(last, s, proc);
    save.runStackTop = proc->seekTargetTop;
    proc->procFlags &= static_cast<uint16_t>(~procLocatingForSeek);
    if (loaded != runLoadSeekStopped) return false;
    save.curAttr = proc->runPairs[save.runIndex].attr;
    return true;
}

}  // namespace

extern "C" IWP_EXPORT int32_t IWP_CDECL VwStreamSeek(LocalStream* stream, FilterProc* proc) {
    if (!isFilterPosition(proc) || !rebuildRunWindow(stream, proc)) markEnded(proc);
    proc->save.curBlock = static_cast<int16_t>(proc->save.resumeOffset / blockSize);
    reposition(stream, static_cast<uint32_t>(proc->save.resumeOffset));
    return 0;
}
