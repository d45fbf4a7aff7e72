// Lays out Wang IWP files in memory.
//
// A file is 1024-byte blocks. Block 0 holds the header: a first word at 256 (0 = no text
// streams), a word at 258, two first blocks at 260 and 262, a word at 264, then from 266
// a list of further first blocks ended by a negative word. Each text stream occupies a
// chain of blocks: content bytes 0..1021 of each block, in chain order, then the
// little-endian link word at 1022 naming the next block (0xFFFF on the last). A stream's
// content is its text, the end marker 0x1F 0xFF, and its attribute run table: pairs of
// (count, attribute) in reverse text order, the last pair having attribute 0xFF and
// describing the text's first run. Everything runs on across block ends, skipping the
// link words.
//
//   DocumentBuilder doc;
//   doc.stream().text("AB").bytes({code::paragraphEnd}).runs(1, {{0, 4}});  // table (0,4) (1,0xFF)
//   doc.stream().blocks({7, 3}).padTextTo(1021);     // the marker's 0x1F at offset 1021 of block 7
//   doc.poke(0x100, 0).truncate(3000);               // damage, applied in order after the layout
//   std::vector<uint8_t> file = doc.build();
//
// Defaults: streams take the lowest free blocks from 1 on; the header's first word is the
// number of streams, the words at 258..264 are 0 and the list from 266 holds every
// stream's first block, ended by 0xFFFF; a stream without a table gets the single pair
// (0, 0xFF); the file ends with the last block written. Text length n puts the marker's
// 0x1F at content position n: chain block n / 1022, block offset n % 1022.
//
// Layout errors (a chain too short for its content, a block used twice, block 0 or a
// negative block in a chain) throw std::invalid_argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace iwpkit {

// Text codes of the format, for writing texts readably.
namespace code {
inline constexpr uint8_t paragraphEnd = 131;  // 31 also ends a paragraph
inline constexpr uint8_t center = 129;
inline constexpr uint8_t tab = 130;
inline constexpr uint8_t indent = 132;
inline constexpr uint8_t decimalTab = 133;
inline constexpr uint8_t formatLine = 134;
inline constexpr uint8_t special = 171;
inline constexpr uint8_t unitSeparator = 0x1F;
}  // namespace code

inline constexpr uint32_t blockBytes = 1024;
inline constexpr uint32_t contentBytes = 1022;

// One pair of the run table.
struct RunPair {
    uint8_t count;
    uint8_t attr;
};

class StreamBuilder {
public:
    StreamBuilder& text(std::string_view chars);
    StreamBuilder& bytes(std::initializer_list<uint8_t> b);
    StreamBuilder& bytes(std::span<const uint8_t> b);
    // Appends filler until the text is `length` bytes long.
    StreamBuilder& padTextTo(size_t length, uint8_t filler = 'x');

    // The chain's blocks, in chain order (not necessarily rising).
    StreamBuilder& blocks(std::vector<int16_t> chain);
    // The link word of the chain's `chainIndex`-th block, in place of the default.
    StreamBuilder& link(size_t chainIndex, uint16_t word);

    // The run table from runs in text order: the first run (stored last, attribute 0xFF)
    // and the attributed runs after it. Stored as later runs reversed, then (first, 0xFF).
    StreamBuilder& runs(uint8_t firstRunCount, std::vector<RunPair> laterRuns = {});
    // The run table pair by pair as stored (file order), nothing added.
    StreamBuilder& tablePairs(const std::vector<RunPair>& pairs);
    // The bytes after the end marker exactly as given.
    StreamBuilder& tableBytes(std::vector<uint8_t> raw);
    // Leaves out the end marker; the table bytes, if any, follow the text directly.
    StreamBuilder& withoutEndMarker();

    const std::vector<uint8_t>& textBytes() const { return text_; }
    // Text, marker and table, as laid over the chain.
    std::vector<uint8_t> content() const;

private:
    friend class DocumentBuilder;
    std::vector<uint8_t> text_;
    std::vector<int16_t> chain_;
    std::vector<std::pair<size_t, uint16_t>> links_;
    std::optional<std::vector<uint8_t>> table_;
    bool marker_ = true;
};

// Where a stream landed.
struct StreamLayout {
    std::vector<int16_t> chain;
    uint32_t markerOffset;  // file offset of the marker's 0x1F (or of the table when there is none)
    uint32_t tableOffset;   // file offset of the table's first byte
    uint32_t endOffset;     // file offset just after the stream's last content byte

    // File offset of content position i (text, then marker, then table).
    uint32_t offsetOf(size_t i) const;
};

class DocumentBuilder {
public:
    // A new stream; the reference stays valid for the builder's life.
    StreamBuilder& stream();
    StreamBuilder& stream(size_t index) { return streams_.at(index); }

    DocumentBuilder& firstWord(uint16_t w);
    DocumentBuilder& skippedWords(uint16_t at258, uint16_t at264);
    DocumentBuilder& headerBlocks(uint16_t at260, uint16_t at262);
    // The list from offset 266, then the terminator word (none: the list just stops, and
    // the zero words after it follow).
    DocumentBuilder& blockList(std::vector<uint16_t> list, std::optional<uint16_t> terminator = 0xFFFF);

    DocumentBuilder& poke(uint32_t offset, uint8_t byte);
    DocumentBuilder& pokeWord(uint32_t offset, uint16_t word);
    DocumentBuilder& pokeBytes(uint32_t offset, std::span<const uint8_t> bytes);
    DocumentBuilder& pokeBytes(uint32_t offset, std::initializer_list<uint8_t> bytes);
    // Cuts the file to `size` bytes (or extends it with zeros).
    DocumentBuilder& truncate(size_t size);

    std::vector<StreamLayout> layout() const;
    std::vector<uint8_t> build() const;

private:
    struct Damage {
        uint32_t offset;
        std::vector<uint8_t> bytes;
        std::optional<size_t> size;  // a truncation when set
    };

    std::deque<StreamBuilder> streams_;
    std::optional<uint16_t> firstWord_;
    uint16_t word258_ = 0, word264_ = 0, word260_ = 0, word262_ = 0;
    std::optional<std::pair<std::vector<uint16_t>, std::optional<uint16_t>>> list_;
    std::vector<Damage> damage_;
};

}  // namespace iwpkit
