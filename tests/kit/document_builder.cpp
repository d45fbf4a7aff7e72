/*
 * Turns a description of text streams into the bytes of a block file. The setters only record
 * text, chains, links, tables and header values; layout() then picks the blocks and works out
 * offsets, and build() calls it, fills a zeroed file and applies the recorded damage last. A
 * stream's bytes come from content(), computed anew on each call, and reach their blocks through
 * offsetOf(). Since placement waits for layout() or build(), a chain may be given before or after
 * the text, but text grows and damage applies in call order.
 */
#include "tests/kit/document_builder.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

namespace iwpkit {

namespace {

constexpr uint32_t headerFirstWord = 256;
constexpr uint32_t headerListStart = 266;
constexpr uint8_t lastPairAttr = 0xFF;

// Stores the low byte first. A word beyond the end lengthens the file, with zeros in the gap.
void putWord(std::vector<uint8_t>& file, uint32_t at, uint16_t w) {
    if (file.size() < at + 2) file.resize(at + 2);
    file[at] = static_cast<uint8_t>(w & 0xFF);
    file[at + 1] = static_cast<uint8_t>(w >> 8);
}

}  // namespace

StreamBuilder& StreamBuilder::text(std::string_view chars) {
    text_.insert(text_.end(), chars.begin(), chars.end());
    return *this;
}

StreamBuilder& StreamBuilder::bytes(std::initializer_list<uint8_t> b) {
    text_.insert(text_.end(), b.begin(), b.end());
    return *this;
}

StreamBuilder& StreamBuilder::bytes(std::span<const uint8_t> b) {
    text_.insert(text_.end(), b.begin(), b.end());
    return *this;
}

// The length is that of the whole text, not of the filler: after 2 bytes, padTextTo(1021) adds
// 1019. A longer text is refused, because resize would cut it.
StreamBuilder& StreamBuilder::padTextTo(size_t length, uint8_t filler) {
    if (text_.size() > length)
        throw std::invalid_argument("padTextTo(" + std::to_string(length) + "): the text is already " +
                                    std::to_string(text_.size()) + " bytes long");
    text_.resize(length, filler);
    return *this;
}

StreamBuilder& StreamBuilder::blocks(std::vector<int16_t> chain) {
    chain_ = std::move(chain);
    return *this;
}

// The index is checked in build(), since the chain may be set later or picked by layout(). Of two
// words for one index, the later call wins.
StreamBuilder& StreamBuilder::link(size_t chainIndex, uint16_t word) {
    links_.emplace_back(chainIndex, word);
    return *this;
}

// For example, runs(1, {{5, 4}, {3, 2}}) stores (3, 2) (5, 4) (1, 0xFF).
StreamBuilder& StreamBuilder::runs(uint8_t firstRunCount, std::vector<RunPair> laterRuns) {
    std::vector<uint8_t> raw;
    for (auto it = laterRuns.rbegin(); it != laterRuns.rend(); ++it) {
        raw.push_back(it->count);
        raw.push_back(it->attr);
    }
    raw.push_back(firstRunCount);
    raw.push_back(lastPairAttr);
    table_ = std::move(raw);
    return *this;
}

// An empty list still counts as a table, one of no bytes, so content() then adds no default pair.
StreamBuilder& StreamBuilder::tablePairs(const std::vector<RunPair>& pairs) {
    std::vector<uint8_t> raw;
    for (const RunPair& p : pairs) {
        raw.push_back(p.count);
        raw.push_back(p.attr);
    }
    table_ = std::move(raw);
    return *this;
}

StreamBuilder& StreamBuilder::tableBytes(std::vector<uint8_t> raw) {
    table_ = std::move(raw);
    return *this;
}

StreamBuilder& StreamBuilder::withoutEndMarker() {
    marker_ = false;
    return *this;
}

// "AB" with no table set gives 6 bytes: the two letters, 0x1F 0xFF, then 0 0xFF.
std::vector<uint8_t> StreamBuilder::content() const {
    std::vector<uint8_t> all = text_;
    if (marker_) {
        all.push_back(0x1F);
        all.push_back(0xFF);
    }
    if (table_) {
        all.insert(all.end(), table_->begin(), table_->end());
    } else {
        all.push_back(0);
        all.push_back(lastPairAttr);
    }
    return all;
}

// With chain {7, 3}, position 1021 is at 7 * 1024 + 1021 = 8189 and position 1022 at 3 * 1024 =
// 3072. The limit is the chain's room, not the length of the content.
uint32_t StreamLayout::offsetOf(size_t i) const {
    size_t block = i / contentBytes;
    if (block >= chain.size())
        throw std::out_of_range("content position " + std::to_string(i) + " lies beyond the chain");
    return static_cast<uint32_t>(chain[block]) * blockBytes + static_cast<uint32_t>(i % contentBytes);
}

// Adding at the end of a std::deque leaves references to its elements valid; a vector could move
// them.
StreamBuilder& DocumentBuilder::stream() { return streams_.emplace_back(); }

DocumentBuilder& DocumentBuilder::firstWord(uint16_t w) {
    firstWord_ = w;
    return *this;
}

DocumentBuilder& DocumentBuilder::skippedWords(uint16_t at258, uint16_t at264) {
    word258_ = at258;
    word264_ = at264;
    return *this;
}

DocumentBuilder& DocumentBuilder::headerBlocks(uint16_t at260, uint16_t at262) {
    word260_ = at260;
    word262_ = at262;
    return *this;
}

// The outer optional tells whether a list was given, the inner one whether a terminator follows
// it.
DocumentBuilder& DocumentBuilder::blockList(std::vector<uint16_t> list, std::optional<uint16_t> terminator) {
    list_.emplace(std::move(list), terminator);
    return *this;
}

DocumentBuilder& DocumentBuilder::poke(uint32_t offset, uint8_t byte) {
    damage_.push_back({offset, {byte}, std::nullopt});
    return *this;
}

DocumentBuilder& DocumentBuilder::pokeWord(uint32_t offset, uint16_t word) {
    damage_.push_back({offset, {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)}, std::nullopt});
    return *this;
}

DocumentBuilder& DocumentBuilder::pokeBytes(uint32_t offset, std::span<const uint8_t> bytes) {
    damage_.push_back({offset, {bytes.begin(), bytes.end()}, std::nullopt});
    return *this;
}

DocumentBuilder& DocumentBuilder::pokeBytes(uint32_t offset, std::initializer_list<uint8_t> bytes) {
    damage_.push_back({offset, {bytes.begin(), bytes.end()}, std::nullopt});
    return *this;
}

// Kept in one list with the pokes, so a later poke beyond the cut makes the file grow again.
DocumentBuilder& DocumentBuilder::truncate(size_t size) {
    damage_.push_back({0, {}, size});
    return *this;
}

std::vector<StreamLayout> DocumentBuilder::layout() const {
    std::set<int16_t> used = {0};  // block 0 holds the header
    // The given chains are all claimed before any free block is handed out. Otherwise a stream
    // without a chain could take block 1 from a later stream that names it.
    for (size_t s = 0; s < streams_.size(); ++s)
        for (int16_t b : streams_[s].chain_) {
            if (b <= 0)
                throw std::invalid_argument("stream " + std::to_string(s) + ": block " + std::to_string(b) +
                                            " cannot hold a stream");
            if (!used.insert(b).second)
                throw std::invalid_argument("stream " + std::to_string(s) + ": block " + std::to_string(b) +
                                            " is used twice");
        }

    std::vector<StreamLayout> out;
    int16_t nextFree = 1;
    for (size_t s = 0; s < streams_.size(); ++s) {
        const StreamBuilder& sb = streams_[s];
        size_t length = sb.content().size();
        // Rounded up: 1022 bytes need one block and 1023 need two. An empty stream still gets one,
        // so that the header has a first block to list.
        size_t needed = std::max<size_t>(1, (length + contentBytes - 1) / contentBytes);
        StreamLayout l{sb.chain_, 0, 0, 0};
        // A given chain may be longer than needed; its spare blocks are linked but their content
        // stays zero.
        if (l.chain.empty()) {
            while (l.chain.size() < needed) {
                while (used.count(nextFree) != 0) ++nextFree;
                used.insert(nextFree);
                l.chain.push_back(nextFree);
            }
        } else if (l.chain.size() < needed) {
            throw std::invalid_argument("stream " + std::to_string(s) + " needs " + std::to_string(needed) +
                                        " blocks but its chain has " + std::to_string(l.chain.size()));
        }
        // A stream with no marker and no table may fill its chain to the last byte: the
        // places after its content are then its end.
        l.endOffset = length == 0 ? l.offsetOf(0) : l.offsetOf(length - 1) + 1;
        // With 1022 text bytes in block 1, no marker and an empty table, offsetOf(1022) would
        // throw; the end, 2046, is used instead.
        auto placeOf = [&](size_t i) { return i < length ? l.offsetOf(i) : l.endOffset; };
        const size_t markerAt = sb.text_.size();
        l.markerOffset = placeOf(markerAt);
        // Going by content position lets the marker straddle two blocks: with chain {7, 3} and
        // 1021 text bytes, 0x1F is at 8189, 0xFF at 3072 and the table at 3073.
        l.tableOffset = placeOf(markerAt + (sb.marker_ ? 2 : 0));
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<uint8_t> DocumentBuilder::build() const {
    std::vector<StreamLayout> streams = layout();

    int16_t lastBlock = 0;
    for (const StreamLayout& l : streams)
        for (int16_t b : l.chain) lastBlock = std::max(lastBlock, b);
    // The highest block number sets the size, not the number of blocks used: chain {7, 3} alone
    // gives 8 blocks, 8192 bytes.
    std::vector<uint8_t> file((static_cast<size_t>(lastBlock) + 1) * blockBytes, 0);

    // Header. Block 0 is no chain block, but its link word still reads as a chain's end.
    putWord(file, contentBytes, 0xFFFF);
    putWord(file, headerFirstWord, firstWord_.value_or(static_cast<uint16_t>(streams.size())));
    putWord(file, headerFirstWord + 2, word258_);
    putWord(file, headerFirstWord + 4, word260_);
    putWord(file, headerFirstWord + 6, word262_);
    putWord(file, headerFirstWord + 8, word264_);
    std::vector<uint16_t> list;
    std::optional<uint16_t> terminator = 0xFFFF;
    if (list_) {
        list = list_->first;
        terminator = list_->second;
    } else {
        for (const StreamLayout& l : streams) list.push_back(static_cast<uint16_t>(l.chain.front()));
    }
    if (terminator) list.push_back(*terminator);
    // The terminator is already counted here, so 378 words in all fit between 266 and 1022.
    if (headerListStart + 2 * list.size() > contentBytes)
        throw std::invalid_argument("a header list of " + std::to_string(list.size()) +
                                    " words runs into block 0's link word");
    for (size_t i = 0; i < list.size(); ++i) putWord(file, static_cast<uint32_t>(headerListStart + 2 * i), list[i]);

    // Streams.
    for (size_t s = 0; s < streams.size(); ++s) {
        const StreamLayout& l = streams[s];
        std::vector<uint8_t> content = streams_[s].content();
        for (size_t i = 0; i < content.size(); ++i) file[l.offsetOf(i)] = content[i];
        for (size_t k = 0; k < l.chain.size(); ++k) {
            uint16_t link = k + 1 < l.chain.size() ? static_cast<uint16_t>(l.chain[k + 1]) : 0xFFFF;
            for (const auto& [index, word] : streams_[s].links_)
                if (index == k) link = word;
            putWord(file, static_cast<uint32_t>(l.chain[k]) * blockBytes + contentBytes, link);
        }
        for (const auto& [index, word] : streams_[s].links_)
            if (index >= l.chain.size())
                throw std::invalid_argument("stream " + std::to_string(s) + ": link of chain block " +
                                            std::to_string(index) + " but the chain has " +
                                            std::to_string(l.chain.size()) + " blocks");
    }

    // Comes last so that it can overwrite header, content and link words alike.
    for (const Damage& d : damage_) {
        if (d.size) {
            file.resize(*d.size, 0);
            continue;
        }
        if (file.size() < d.offset + d.bytes.size()) file.resize(d.offset + d.bytes.size(), 0);
        std::copy(d.bytes.begin(), d.bytes.end(), file.begin() + d.offset);
    }
    return file;
}

}  // namespace iwpkit
