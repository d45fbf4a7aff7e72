#include "formats/document_info.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>
#include <numeric>

namespace iwphost {

namespace {

constexpr uint64_t blockBytes = 1024;
constexpr size_t contentBytes = 1022;
constexpr size_t pairsPerWindow = 100;
constexpr size_t recordedWindows = 20;
constexpr size_t maxListed = 255;
constexpr uint8_t formatLineCode = 134;
constexpr uint8_t paragraphEndCode = 131;
constexpr uint8_t tabCode = 130;
constexpr size_t maxTabMarks = 200;
constexpr size_t windowBytes = 64 * 1024;

// The header block, read once: the header words and the list of first blocks lie in it.
struct Header {
    std::array<uint8_t, blockBytes> bytes{};
    size_t got = 0;
    // As a read of two bytes at `offset` would find them: 0xFFFF past the end, the one
    // byte there when the file ends inside the word.
    uint16_t wordAt(uint64_t offset) const {
        if (offset >= got) return 0xFFFF;
        if (offset + 1 == got) return bytes[offset];
        return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
    }
};

// The first blocks the header lists, in the order the filter takes them.
std::vector<int32_t> listedStreams(const Header& header, const DocumentInfo& info) {
    std::vector<int32_t> listed;
    if (info.headerWords[0] == 0) return listed;
    for (uint16_t w : {info.headerWords[2], info.headerWords[3]})
        if (w != 0) listed.push_back(static_cast<int16_t>(w));
    for (uint64_t at = 266; listed.size() + 1 < maxListed; at += 2) {
        const int16_t w = static_cast<int16_t>(header.wordAt(at));
        if (w < 0) break;
        listed.push_back(w);
    }
    return listed;
}

// The file's blocks as the chains ask for them, one reader for every stream. A chain that
// runs on through the file in order is read a growing window at a time (up to 64 KB), so
// it costs a few reads; a chain that jumps reads the block it lands on alone, so a
// document of scattered chains is read about once, not a window per block.
class BlockReader {
public:
    explicit BlockReader(const ReadAt& readAt) : readAt_(readAt) {}

    // Copies the block at `offset` into `into`; the count of bytes the file holds there.
    size_t read(uint64_t offset, std::array<uint8_t, blockBytes>& into) {
        if (offset < start_ || offset + blockBytes > start_ + size_) {
            ahead_ = offset == start_ + size_ && size_ > 0 ? std::min(ahead_ * 2, windowBytes) : blockBytes;
            if (!window_) window_.reset(new uint8_t[windowBytes]);  // filled by the reads, never zeroed
            start_ = offset;
            size_ = readAt_(offset, std::span<uint8_t>(window_.get(), ahead_));
        }
        const size_t at = static_cast<size_t>(offset - start_);
        const size_t got = at < size_ ? std::min<size_t>(blockBytes, size_ - at) : 0;
        std::copy_n(window_.get() + at, got, into.begin());
        return got;
    }

private:
    const ReadAt& readAt_;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t start_ = 0;
    size_t size_ = 0;
    size_t ahead_ = blockBytes;
};

// Walks one stream's chain: its text up to the end marker, then its run table.
class StreamWalk {
public:
    StreamWalk(BlockReader& blocks, uint64_t fileSize, size_t index, std::vector<std::string>& problems)
        : blocks_(blocks), fileSize_(fileSize), index_(index), problems_(problems) {}

    StreamInfo walk(int32_t firstBlock) {
        info_.firstBlock = firstBlock;
        block_ = firstBlock;
        if (!enter(block_)) return info_;
        readText();
        if (info_.endMarker) readTable();
        return info_;
    }

private:
    std::string name() const { return "text stream " + std::to_string(index_ + 1); }
    void problem(const std::string& what) { problems_.push_back(name() + ": " + what); }

    // Makes `block` the current one and reads its content and link word, in one read;
    // false when the chain cannot go there.
    bool enter(int32_t block) {
        if (block <= 0 || static_cast<uint64_t>(block) * blockBytes >= fileSize_) {
            problem("its chain leads to block " + std::to_string(block) + ", outside the file");
            return false;
        }
        // Links are signed 16-bit numbers, so a block entered here is below 32768.
        if (visited_.test(static_cast<size_t>(block))) {
            problem("its chain loops back to block " + std::to_string(block));
            return false;
        }
        visited_.set(static_cast<size_t>(block));
        info_.chainBlocks += 1;
        const size_t got = blocks_.read(static_cast<uint64_t>(block) * blockBytes, bytes_);
        contentSize_ = std::min(got, contentBytes);
        at_ = 0;
        linkKnown_ = false;
        if (got < contentBytes) {
            problem("the file ends inside block " + std::to_string(block));
        } else if (got < blockBytes) {
            problem("the file ends inside the link word of block " + std::to_string(block));
        } else {
            link_ = static_cast<uint16_t>(bytes_[contentBytes] | (bytes_[contentBytes + 1] << 8));
            linkKnown_ = true;
        }
        return true;
    }

    // Moves on to the next block of the chain when the current one is used up; false at
    // the end of the chain.
    bool refill(const char* endOfChain) {
        while (at_ == contentSize_) {
            if (contentSize_ < contentBytes || !linkKnown_) return false;
            if (link_ == 0xFFFF || static_cast<int16_t>(link_) <= 0) {
                problem(endOfChain);
                return false;
            }
            if (!enter(static_cast<int16_t>(link_))) return false;
        }
        return true;
    }

    // The next byte of the chain's content, following links; false at the end of the chain.
    bool next(uint8_t* byte, const char* endOfChain) {
        if (!refill(endOfChain)) return false;
        *byte = bytes_[at_++];
        return true;
    }

    // A block's content at a time: this runs over every byte of the text. Outside a
    // format line, and not just after a 0x1F, a byte that is neither 0x1F nor the
    // format-line code only counts, so the stretch up to the next of those is skipped.
    void readText() {
        bool inFormatLine = false;
        size_t tabMarks = 0;
        bool pendingUnitSeparator = false;
        auto nextOf = [&](uint8_t value, size_t from) {
            const void* found = std::memchr(bytes_.data() + from, value, contentSize_ - from);
            return found == nullptr ? contentSize_
                                    : static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes_.data());
        };
        while (refill("its chain ends before the end marker")) {
            size_t unitAt = nextOf(0x1F, at_);
            size_t formatAt = nextOf(formatLineCode, at_);
            while (at_ < contentSize_) {
                if (!inFormatLine && !pendingUnitSeparator) {
                    if (unitAt < at_) unitAt = nextOf(0x1F, at_);
                    if (formatAt < at_) formatAt = nextOf(formatLineCode, at_);
                    const size_t stop = std::min(unitAt, formatAt);
                    info_.textBytes += stop - at_;
                    at_ = stop;
                    if (at_ == contentSize_) break;
                }
                const uint8_t c = bytes_[at_++];
                if (pendingUnitSeparator && c == 0xFF) {
                    info_.endMarker = true;
                    info_.textBytes -= 1;
                    return;
                }
                pendingUnitSeparator = c == 0x1F;
                info_.textBytes += 1;
                if (inFormatLine) {
                    if (c == tabCode) tabMarks += 1;
                    if (c == paragraphEndCode || tabMarks == maxTabMarks) inFormatLine = false;
                } else if (c == formatLineCode) {
                    info_.formatLines += 1;
                    inFormatLine = true;
                    tabMarks = 0;
                }
            }
        }
        problem("no end marker found");
    }

    void readTable() {
        uint8_t count = 0, attr = 0;
        while (next(&count, "its chain ends inside the run table") &&
               next(&attr, "its chain ends inside the run table")) {
            info_.runPairs += 1;
            if (attr == 0xFF) {
                info_.runTableClosed = true;
                break;
            }
        }
        info_.runWindows = (info_.runPairs + pairsPerWindow - 1) / pairsPerWindow;
        if (!info_.runTableClosed) problem("its run table ends without the closing pair");
        if (info_.runWindows > recordedWindows)
            problem("its run table has " + std::to_string(info_.runWindows) + " windows; the attributes of windows " +
                    std::to_string(recordedWindows) + " to " + std::to_string(info_.runWindows - 1) +
                    " are not applied");
    }

    BlockReader& blocks_;
    uint64_t fileSize_;
    size_t index_;
    std::vector<std::string>& problems_;
    StreamInfo info_;
    int32_t block_ = 0;
    std::bitset<32768> visited_;
    std::array<uint8_t, blockBytes> bytes_{};  // the current block: content and link word
    size_t contentSize_ = 0;
    size_t at_ = 0;
    uint16_t link_ = 0xFFFF;
    bool linkKnown_ = false;
};

// "1, 2 and 3", or "1, 2, 3 and 251 more" for a long list.
std::string streamNumbers(const std::vector<size_t>& numbers) {
    constexpr size_t named = 3;
    std::string text;
    const size_t shown = numbers.size() <= named + 1 ? numbers.size() : named;
    for (size_t k = 0; k < shown; ++k) {
        if (k > 0) text += k + 1 == numbers.size() ? " and " : ", ";
        text += std::to_string(numbers[k]);
    }
    if (shown < numbers.size()) text += " and " + std::to_string(numbers.size() - shown) + " more";
    return text;
}

// A first block listed for several streams makes the filter convert that text once per
// listing: an 18 KB file can so stand for 254 times its text. No writer of the format
// shares a chain between streams, so it is damage, reported once per block.
void reportSharedFirstBlocks(const std::vector<int32_t>& listed, std::vector<std::string>& problems) {
    std::vector<bool> reported(listed.size(), false);
    for (size_t k = 0; k < listed.size(); ++k) {
        if (reported[k] || listed[k] <= 0) continue;
        std::vector<size_t> sharing = {k + 1};
        for (size_t j = k + 1; j < listed.size(); ++j)
            if (listed[j] == listed[k]) {
                reported[j] = true;
                sharing.push_back(j + 1);
            }
        if (sharing.size() > 1)
            problems.push_back("the header lists block " + std::to_string(listed[k]) +
                               " as the first block of text streams " + streamNumbers(sharing) +
                               "; each listing converts the same text again");
    }
}

}  // namespace

DocumentInfo describeDocument(const ReadAt& readAt, uint64_t fileSize) {
    DocumentInfo info;
    info.fileSize = fileSize;
    Header header;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(fileSize, blockBytes));
    header.got = std::min(readAt(0, std::span<uint8_t>(header.bytes.data(), wanted)), wanted);
    for (size_t k = 0; k < info.headerWords.size(); ++k) info.headerWords[k] = header.wordAt(256 + 2 * k);
    const std::vector<int32_t> listed = listedStreams(header, info);
    if (listed.empty()) info.problems.push_back("the header lists no text streams");
    reportSharedFirstBlocks(listed, info.problems);
    BlockReader blocks(readAt);
    for (size_t k = 0; k < listed.size(); ++k)
        info.streams.push_back(StreamWalk(blocks, fileSize, k, info.problems).walk(listed[k]));
    return info;
}

size_t CountingSink::characters() const { return std::accumulate(characters_.begin(), characters_.end(), size_t{0}); }

void addCounts(DocumentInfo& info, const CountingSink& counts) {
    info.paragraphs = counts.paragraphBreaks();
    const std::vector<size_t>& perStream = counts.charactersPerStream();
    for (size_t k = 0; k < info.streams.size() && k < perStream.size(); ++k) info.streams[k].characters = perStream[k];
}

}  // namespace iwphost
