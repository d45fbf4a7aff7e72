// Random well-formed Wang IWP documents: for the resumption property test, the fuzz
// targets and the generated trees of the command-line, batch and viewer tests.
//
// Each document has one to four text streams over block chains in shuffled block order,
// texts of random text codes (characters, spaces, dropped bytes, paragraph ends, tabs,
// indents, decimal tabs, centring, code 171, format lines), and attribute run tables of
// up to several windows that begin in the chain's last block or in the block before it.
// The documents keep to what the run-table search needs to find each table:
//   - the text holds no 0x1F followed by 0xFF except as a stream's end marker;
//   - the text in the block that holds the end marker's 0x1F has no 0x1F before it;
//   - the chain ends with the block that holds the table's end;
//   - a table that runs on from the block before the last has no 0x1F among its bytes,
//     and 0x1F 0x00 follows it, so that a straight scan from the last block's start
//     stops at a 0x1F that is not followed by 0xFF;
//   - no block number has 0xFF as its low byte;
//   - a format line that runs on from one stream into the next ends in that next one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace iwptext {

// What a document exercises, so that a run over many documents can tell that it has
// met every shape it claims to test.
struct DocumentFeatures {
    bool severalStreams = false;
    bool shuffledChain = false;             // some chain does not run in rising block order
    bool tableFromBlockBeforeLast = false;  // a table runs on across a block end
    bool splitEndMarker = false;            // 0x1F at block offset 1021, 0xFF in the next block
    bool multiWindowTable = false;          // more than 100 pairs
    bool windowAcrossBlockEnd = false;      // a window other than the last spans a block end
    bool formatLineAcrossBlockEnd = false;  // in a stream before the last
    bool longRuler = false;                 // more than 200 tab marks
    // A stream before the last ends inside a format line, which runs on into the next
    // stream. The re-read at the start of a read ends that line at the stream's end
    // marker, so the tab stops of a conversion that stops differ from those of one that
    // never does, and an indent code can then take another form.
    bool formatLineAcrossStreams = false;
};

struct GeneratedDocument {
    std::vector<uint8_t> file;
    std::vector<size_t> tablePairs;       // pairs of each stream's run table
    std::vector<uint8_t> firstRunCounts;  // count of each table's last pair, the text's first run
    std::string summary;                  // streams, chains and tables, for failure messages
    DocumentFeatures features;
};

GeneratedDocument generateDocument(uint32_t seed);

}  // namespace iwptext

namespace iwptext {

// Hand-made shapes for tests of resumption.

// Paragraphs of letters and tabs ended by 131, with no 0x1F anywhere.
std::vector<uint8_t> letterParagraphs(size_t length, uint32_t seed);

// The pairs of a run table in file order: counts 0..maxCount, meaningful attribute
// codes, and last the text's first run (3, 0xFF).
std::vector<uint8_t> runTableBytes(size_t pairs, int maxCount, uint32_t seed);

// One stream over the chain 3 -> 1 -> 5 whose table of `pairs` pairs begins in block 1
// and runs on across its end into block 5 (450 pairs: windows 0 to 2 in block 1, window
// 3 across the block end, window 4 in block 5).
std::vector<uint8_t> crossingTableDocument(size_t pairs);

// One stream in block 1, which links to itself, so that its run table is read straight
// on past the link word through the blocks after it: a table far longer than the two
// blocks a table may otherwise use (2150 pairs: 22 windows).
std::vector<uint8_t> selfLinkedLongTableDocument(size_t pairs);

}  // namespace iwptext
