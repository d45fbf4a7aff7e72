// Physical layout of a Wang IWP file: 1024-byte blocks whose last two bytes link to the
// next block of a chain, and the header in block 0 that lists the first block of every
// text stream.
#pragma once

#include "boundary/filter_proc.h"
#include "input/local_stream.h"

namespace iwp {

enum : int32_t {
    blockSize = 1024,
    blockContentBytes = 1022,  // the link word follows at this block offset
    headerListOffset = 256,
};

// The link word of a chain's last block.
enum : uint16_t { endOfChain = 0xFFFF };

// A link word cut short by the end of the data reads as the end value. That it is the
// same number as endOfChain is what ends a chain walk at a truncated link, and what
// makes a header word cut short list block -1, a negative block that ends the list.
static_assert(uint16_t{endValue} == uint16_t{endOfChain});
static_assert(static_cast<int16_t>(endOfChain) == -1);

// File offset of a block's first byte. Block numbers are signed; a negative one gives a
// negative offset, which the host refuses or finds no data at.
constexpr uint32_t blockOffset(int16_t block) { return static_cast<uint32_t>(static_cast<int32_t>(block) * blockSize); }

// The next two bytes as a little-endian word. The end of the data gives the end value,
// or the low byte alone when only the high byte is missing.
uint16_t readWord(LocalStream* s);

// Fills docBlocks and docCount from the header.
void readHeader(LocalStream* s, FilterProc* proc);

// Walks the chain that begins at curBlock to its last block and returns it. Sets
// prevBlock to the block before the last (or the first block of a one-block chain). A
// chain whose links come back to a block already walked ends at the last distinct block
// before the repetition.
int16_t followChain(LocalStream* s, FilterProc* proc);

}  // namespace iwp
