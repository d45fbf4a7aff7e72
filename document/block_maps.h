// Maps of blocks, one bit a block, that bound the reading of damaged files: a text stream
// never enters a block twice, the re-read of a format line neither, and a chain walk
// stops at the first block it meets again.
//
// They live in the instance's own allocation, right after the fixed record: the record's
// layout is shared with the host, which copies it, and has no room for them; `self`
// names the allocation in a copy too. VwAllocProc makes them, VwFreeProc frees them with
// the record, and nothing is allocated while text is read.
#pragma once

#include <stdint.h>
#include <string.h>

#include "boundary/filter_proc.h"

enum : int32_t {
    // Links name blocks as signed 16-bit numbers, so a link reaches blocks 0 to 32767
    // only. A block past 32767 is reached only by going on from the block before it in
    // the file, so reaching it a second time means passing block 32767 a second time
    // first, which the map sees. Blocks 0 to 32767 are therefore all a text map needs.
    trackedBlocks = 32768,
    // A chain walk follows every link, negative ones too: its map covers every number.
    blockNumbers = 65536,
};

// The stream's map outlives a call: it bounds the whole pass through a stream, over as
// many reads as the text takes. The other two serve one re-read and one chain walk; they
// are here rather than on the stack because the host's stack is the host's (12 KB).
struct BlockMaps {
    uint8_t streamEntered[trackedBlocks / 8];  // blocks the text cursor entered in this stream
    uint8_t replayEntered[trackedBlocks / 8];  // blocks the re-read of the format line entered
    uint8_t walked[blockNumbers / 8];          // blocks the last chain walk met
};
static_assert(sizeof(BlockMaps) == 16384);

namespace iwp {
inline BlockMaps* blockMapsOf(FilterProc* proc) {
    return reinterpret_cast<BlockMaps*>(reinterpret_cast<uint8_t*>(proc->self) + sizeof(FilterProc));
}

// Marks a block as entered and tells whether it was entered already. Blocks past the map
// are never marked (see trackedBlocks); negative ones are never entered by reading.
inline bool enterBlock(uint8_t* map, int32_t block) {
    if (block < 0 || block >= trackedBlocks) return false;
    const uint8_t bit = static_cast<uint8_t>(1u << (block & 7));
    uint8_t& byte = map[block >> 3];
    const bool entered = (byte & bit) != 0;
    byte = static_cast<uint8_t>(byte | bit);
    return entered;
}

// Clears the map and enters the block that holds `offset`, where reading begins. A start
// past block 32767 enters block 32767 instead: the start block itself is not in the map,
// and coming back to it by a link and going on means passing block 32767.
//
// A start on a link word (a stream whose first block is 0 or below starts where the
// reader stands, which may be there) reads the word's bytes as text and goes on into the
// next block with no block end between: that block is entered too.
inline void startEntering(uint8_t* map, int32_t offset) {
    memset(map, 0, trackedBlocks / 8);
    if (offset < 0) return;
    const int32_t block = offset / 1024;
    enterBlock(map, block < trackedBlocks ? block : trackedBlocks - 1);
    if (offset % 1024 >= 1022) enterBlock(map, block + 1 < trackedBlocks ? block + 1 : trackedBlocks - 1);
}

}  // namespace iwp
