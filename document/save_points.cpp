// Saving a reading position and resuming the conversion at one the host saved.
#include "document/save_points.h"

#include "document/block_maps.h"
#include "document/file_layout.h"
#include "document/run_table.h"
#include "document/text_cursor.h"

namespace iwp {

namespace {

// The attribute code that stands for no attribute at all.
constexpr int16_t noRunAttribute = 0;

// Between entry points the filter itself leaves only these values; anything else did
// not come from it and is never used as an index.
bool isFilterPosition(const FilterProc* proc) {
    const ProcSaveData& save = proc->save;
    return save.docIndex >= 0 && save.docIndex <= proc->docCount && save.runIndex >= 0 &&
           save.runIndex < runPairsPerWindow && save.runStackTop >= -1 && save.runStackTop <= maxRecordedWindows - 2;
}

// A save area the filter cannot have written reads as the end of the document: it leaves
// documentEnded true, and no run window to name.
void markEnded(FilterProc* proc) {
    proc->save.docIndex = proc->docCount;
    proc->save.runIndex = 0;
    proc->save.runStackTop = -1;
}

// Rebuilds the run window that was in memory when the position was saved, with the
// window offsets below it and the saved stack top, from the table at the end of the
// chain that begins at `from`. False when that table has no such window.
bool rebuildRunWindow(LocalStream* s, FilterProc* proc, int16_t from, int16_t* last) {
    ProcSaveData& save = proc->save;
    save.curBlock = from;
    *last = followChain(s, proc);
    const int8_t savedTop = save.runStackTop;
    save.runStackTop = 0;
    const bool found = locateSavedRunWindow(*last, savedTop, s, proc);
    save.runStackTop = savedTop;
    if (!found) return false;
    save.curAttr = proc->runPairs[save.runIndex].attr;
    return true;
}

// The text does not depend on the run table: where no table holds the saved window, the
// text goes on from the saved offset, the current run to its end, and then without
// attributes, as if the table were used up.
void carryOnWithoutRuns(FilterProc* proc) {
    proc->save.runIndex = 0;
    proc->save.runStackTop = -1;
    proc->save.curAttr = noRunAttribute;
}

// Whether the window just rebuilt can be the one the position was saved with: the walk
// ended where the stream's walk ended (the saved prevBlock), or it began in the chain's
// last block, where text is read only when the table begins in that block too; and the
// saved run is this window's pair at runIndex, with its attribute and no more left of it
// than its count.
bool fitsSavedPosition(const FilterProc* proc, const ProcSaveData& saved, int16_t from, int16_t last) {
    const RunPair& pair = proc->runPairs[saved.runIndex];
    const bool sameChainEnd = proc->save.prevBlock == saved.prevBlock || (last == from && !proc->runTableCrossing);
    return sameChainEnd && pair.attr == saved.curAttr && saved.runRemaining <= pair.count;
}

// The saved window is looked for first where the chain walk from the saved block leads,
// which on a well-formed file is the stream's own chain. True when it is found there.
//
// In a damaged file the text may have gone on past a chain's end, or after a link of 0
// or below, where curBlock holds that link (no block of a chain), and the walk from
// there leads elsewhere or to another stream's table: the walk from the stream's first
// block then finds the table that the start of the stream found.
bool rebuildRuns(LocalStream* s, FilterProc* proc) {
    ProcSaveData& save = proc->save;
    const ProcSaveData saved = save;
    const int16_t from = saved.curBlock;
    int16_t last = 0;
    if (from > 0 && rebuildRunWindow(s, proc, from, &last) && fitsSavedPosition(proc, saved, from, last)) return true;
    if (saved.docIndex < proc->docCount && rebuildRunWindow(s, proc, proc->docBlocks[saved.docIndex], &last))
        return false;
    save.prevBlock = saved.prevBlock;
    carryOnWithoutRuns(proc);
    return false;
}

}  // namespace

// The resumed block is the first one this stream has entered: a loop's bound cannot
// travel in the save area. Where the text was off the chain that curBlock begins, curBlock
// keeps its value, as the uninterrupted reading holds it, so that a position saved again
// from here is the one that reading would save.
void resumeAt(LocalStream* stream, FilterProc* proc) {
    ProcSaveData& save = proc->save;
    const int16_t block = save.curBlock;
    bool onChain = true;
    if (isFilterPosition(proc)) onChain = rebuildRuns(stream, proc);
    else markEnded(proc);
    save.curBlock = onChain ? static_cast<int16_t>(save.resumeOffset / blockSize) : block;
    reposition(stream, static_cast<uint32_t>(save.resumeOffset));
    proc->cutAtBlockEnd = 0;
    startEntering(blockMapsOf(proc)->streamEntered, save.resumeOffset);
}

void tellPosition(const LocalStream* stream, FilterProc* proc) {
    proc->save.resumeOffset = static_cast<int32_t>(currentOffset(stream));
}

}  // namespace iwp
