/*
 * Decides from the header block alone whether a file can be a Wang IWP document, giving a reason
 * when it cannot. The stream block numbers are collected first and then checked against the file's
 * size. Input comes through a ReadAt callback, which readAtBytes can make over bytes in memory.
 */
#include "host/wang_probe.h"

#include <algorithm>
#include <array>
#include <vector>

namespace iwphost {

namespace {

constexpr uint64_t blockBytes = 1024;
constexpr uint64_t headerOffset = 256;
constexpr uint64_t listOffset = 266;
// The filter counts at most 254 streams: a 255th entry of a full list is read but not used.
constexpr size_t maxListed = 254;

struct Words {
    const ReadAt& readAt;
    bool read(uint64_t offset, uint16_t* w) const {
        std::array<uint8_t, 2> b{};
        if (readAt(offset, b) != 2) return false;
        *w = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return true;
    }
};

bool isBlockInFile(int32_t block, uint64_t fileSize) {
    // Block 1 starts at offset 1024, so a file of 1024 bytes does not hold it and one of 1025
    // does.
    return block >= 1 && static_cast<uint64_t>(block) * blockBytes < fileSize;
}

ProbeResult no(std::string reason) { return {false, std::move(reason)}; }

}  // namespace

ReadAt readAtBytes(std::span<const uint8_t> bytes) {
    // The callback captures the span, not the bytes, so the bytes must outlive it.
    return [bytes](uint64_t offset, std::span<uint8_t> into) -> size_t {
        if (offset >= bytes.size()) return 0;
        const size_t n = std::min<size_t>(into.size(), bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
        return n;
    };
}

ProbeResult probeWangIwp(const ReadAt& readAt, uint64_t fileSize) {
    if (fileSize == 0) return no("the file is empty");
    if (fileSize <= blockBytes) return no("the file is shorter than a header block and one text block");
    const Words words{readAt};
    uint16_t first = 0;
    if (!words.read(headerOffset, &first)) return no("the header cannot be read");
    if (first == 0) return no("the header lists no text streams");

    std::vector<int32_t> listed;
    for (uint64_t at : {headerOffset + 4, headerOffset + 6}) {
        uint16_t w = 0;
        if (!words.read(at, &w)) return no("the header cannot be read");
        // Sign extension turns 0xFFFF into -1, which the block check then refuses.
        if (w != 0) listed.push_back(static_cast<int16_t>(w));
    }
    // A negative word or a failed read ends the list. A zero does not: it is kept and makes the
    // probe fail.
    for (uint64_t at = listOffset; listed.size() < maxListed; at += 2) {
        uint16_t w = 0;
        if (!words.read(at, &w) || static_cast<int16_t>(w) < 0) break;
        listed.push_back(static_cast<int16_t>(w));
    }
    if (listed.empty()) return no("the header lists no text streams");
    for (int32_t block : listed)
        if (!isBlockInFile(block, fileSize))
            return no("the header lists a text stream at block " + std::to_string(block) + ", outside the file");
    return {true, {}};
}

}  // namespace iwphost
