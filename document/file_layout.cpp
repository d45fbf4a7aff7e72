// Reading the header's list of text streams and walking block chains.
#include "document/file_layout.h"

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
        if (w >= 0)
            proc->docBlocks[n] = w;
        else
            ended = true;
        n += 1;
    } while (!ended && n < maxTextStreams);
    // n counts the terminator too, or stops at the table's bound: at most 254 streams.
    proc->docCount = static_cast<int16_t>(n - 1);
}

// Walks with Brent's cycle detection: the walker reads each link once, in chain order,
// exactly as a plain walk would, and compares its block with one remembered at powers of
// two. Only a chain that comes back on itself costs a second walk, to find where the
// repetition begins.
int16_t followChain(LocalStream* s, FilterProc* proc) {
    const int16_t first = proc->save.curBlock;
    int16_t prev = first;
    int16_t block = first;
    int16_t remembered = first;
    int32_t power = 1;
    int32_t sinceRemembered = 0;
    int32_t walked = 1;  // distinct blocks so far, block included
    for (;;) {
        uint16_t link = readLink(s, block);
        if (link == endOfChain) {
            proc->save.prevBlock = prev;
            proc->chainBlocks = walked;
            return block;
        }
        prev = block;
        block = static_cast<int16_t>(link);
        sinceRemembered += 1;
        if (block == remembered) break;  // a cycle of length sinceRemembered
        walked += 1;
        if (sinceRemembered == power) {
            remembered = block;
            power *= 2;
            sinceRemembered = 0;
        }
    }

    // The cycle is `cycleLength` blocks long. A walker that starts that many links ahead
    // of another meets it first at the block where the cycle begins; the block it stood
    // on just before is the last distinct block of the chain.
    const int32_t cycleLength = sinceRemembered;
    int16_t behind = first;
    int16_t ahead = first;
    int16_t aheadPrev = first;
    int16_t aheadPrevPrev = first;
    int32_t distinct = cycleLength;
    auto step = [&](int16_t b, bool* ended) -> int16_t {
        uint16_t link = readLink(s, b);
        *ended = link == endOfChain;
        return static_cast<int16_t>(link);
    };
    bool ended = false;
    for (int32_t k = 0; k < cycleLength && !ended; ++k) {
        int16_t next = step(ahead, &ended);
        if (ended) break;
        aheadPrevPrev = aheadPrev;
        aheadPrev = ahead;
        ahead = next;
    }
    while (!ended && behind != ahead) {
        int16_t nextBehind = step(behind, &ended);
        if (ended) break;
        int16_t nextAhead = step(ahead, &ended);
        if (ended) break;
        behind = nextBehind;
        aheadPrevPrev = aheadPrev;
        aheadPrev = ahead;
        ahead = nextAhead;
        distinct += 1;
    }
    if (ended) {
        // The links read differently the second time (the host failed a read): end
        // the chain where that walk stopped.
        proc->save.prevBlock = aheadPrev;
        proc->chainBlocks = distinct;
        return ahead;
    }
    // For a chain of one block that links to itself, aheadPrevPrev is still that block.
    proc->save.prevBlock = aheadPrevPrev;
    proc->chainBlocks = distinct;
    return aheadPrev;
}
