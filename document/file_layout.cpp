// Reading the header's list of text streams and walking block chains.
#include "document/file_layout.h"

#include <string.h>

#include "document/block_maps.h"

namespace iwp {

namespace {

constexpr uint32_t linkWordOffset(int16_t block) { return blockOffset(block) + blockContentBytes; }

// Reads a word and throws away its high byte unless the data ended at the low one.
void skipWord(LocalStream* s) {
    if (readByte(s) != endValue) readByte(s);
}

// The link word of a block: the number of the next block, or endOfChain.
uint16_t readLink(LocalStream* s, int16_t block) {
    reposition(s, linkWordOffset(block));
    return readWord(s);
}

}  // namespace

uint16_t readWord(LocalStream* s) {
    uint16_t low = readByte(s);
    if (low == endValue) return endValue;
    uint16_t high = readByte(s);
    if (high == endValue) return low;
    return static_cast<uint16_t>(low | (high << 8));
}

void readHeader(LocalStream* s, FilterProc* proc) {
    reposition(s, headerListOffset);
    uint16_t first = readWord(s);
    proc->docCount = static_cast<int16_t>(first);
    if (first == 0) return;  // no text streams
    skipWord(s);
    int n = 0;
    // The two header words count only when they are not 0; in the list that follows,
    // 0 (the header block itself) is a stream like any other.
    for (int k = 0; k < 2; ++k) {
        uint16_t w = readWord(s);
        if (w != 0) proc->docBlocks[n++] = static_cast<int16_t>(w);
    }
    skipWord(s);
    bool ended = false;
    do {
        int16_t w = static_cast<int16_t>(readWord(s));
        if (w >= 0)  // endOfChain, as a block number, is negative: it ends the list
            proc->docBlocks[n] = w;
        else ended = true;
        n += 1;
    } while (!ended && n < maxTextStreams);
    // n counts the terminator too, or stops at the table's bound: at most 254 streams.
    proc->docCount = static_cast<int16_t>(n - 1);
}

// Every link other than the end of the chain is followed, in chain order, each block's
// link read once. The walk marks the blocks it meets, so a chain whose links come back
// ends at the block that links to one already walked.
int16_t followChain(LocalStream* s, FilterProc* proc) {
    uint8_t* walked = blockMapsOf(proc)->walked;
    memset(walked, 0, blockNumbers / 8);
    int16_t prev = proc->save.curBlock;
    int16_t block = prev;
    for (;;) {
        const uint16_t number = static_cast<uint16_t>(block);
        walked[number >> 3] = static_cast<uint8_t>(walked[number >> 3] | (1u << (number & 7)));
        const uint16_t link = readLink(s, block);
        if (link == endOfChain || (walked[link >> 3] >> (link & 7)) & 1u) break;
        prev = block;
        block = static_cast<int16_t>(link);
    }
    proc->save.prevBlock = prev;
    return block;
}

}  // namespace iwp
