// Damaged Wang IWP documents for the property tests, and an independent reading of their
// text by the format's rules to judge the filter against.
//
// A damaged document is a generated well-formed one (document_generator.h) with one to
// four faults laid over its bytes: links bent back into the same chain or to any block,
// links of 0, negative links, links past the end of the file, a lost end marker, a
// header entry that names another block, and a truncation. Header entries stay above 0,
// so that every stream begins at the first byte of a block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace iwptext {

struct DamagedDocument {
    std::vector<uint8_t> file;
    std::string summary;  // the seed and the faults, for failure messages
};

DamagedDocument generateDamagedDocument(uint32_t seed);

// The text bytes of each stream as the format's reading rules give them: a block's 1022
// content bytes, then the link word; a link above 0 names the next block and any other
// link goes on with the block that follows in the file; 0x1F 0xFF ends the stream; the
// end of the data ends the document. A stream ends too where it would enter a block it
// has entered already, after that block end's last byte.
struct StreamReading {
    std::vector<int32_t> entered;  // distinct blocks, in the order entered
    std::vector<uint8_t> bytes;    // the bytes handed out, the stream-change 0x1F left out
    bool repeated = false;         // the stream ended at a block it had entered
};
struct DocumentReading {
    std::vector<StreamReading> streams;
    bool repeated = false;  // some stream ended at a repeated block
};

DocumentReading readByTheFormatsRules(const std::vector<uint8_t>& file);

// What the host receives as characters for those bytes, in order: the character bytes as
// they are, 32 for the space codes.
std::vector<uint8_t> characterBytesOf(const std::vector<uint8_t>& textBytes);

// How many characters the host receives for the whole document in one read: those of
// every stream but for the bytes of format lines, which run from a 134 to the next 131,
// or to their 200th tab mark, and on across a change of stream.
size_t charactersByTheFormatsRules(const DocumentReading& reading);

}  // namespace iwptext
