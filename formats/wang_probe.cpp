#include "formats/wang_probe.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace iwphost {

namespace {

using namespace std::string_view_literals;

constexpr uint64_t blockBytes = 1024;
constexpr uint64_t headerOffset = 256;
constexpr uint64_t listOffset = 266;
// The filter counts at most 254 streams: a 255th entry of a full list is read but not used.
constexpr size_t maxListed = 254;

// The header block, read once: every word the test looks at, and the first bytes that
// tell other kinds of file, lie in it.
struct Head {
    std::array<uint8_t, blockBytes> bytes{};
    size_t got = 0;
    bool read(uint64_t offset, uint16_t* w) const {
        if (offset + 2 > got) return false;
        *w = static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
        return true;
    }
};

bool isBlockInFile(int32_t block, uint64_t fileSize) {
    return block >= 1 && static_cast<uint64_t>(block) * blockBytes < fileSize;
}

ProbeResult no(std::string reason) { return {false, std::move(reason), {}, {}}; }

// Kinds of file that an archive holds beside Wang IWP documents, by their first bytes.
struct Signature {
    std::string_view bytes;
    std::string_view kind;
};
constexpr Signature signatures[] = {
    {"%PDF-"sv, "a PDF document"},
    {"PK\x03\x04"sv, "a ZIP archive (as OpenDocument and Office Open XML files are)"},
    {"PK\x05\x06"sv, "a ZIP archive (an empty one)"},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "an OLE compound file (as Word 97-2003 documents are)"},
    {"\x89PNG\r\n\x1A\n"sv, "a PNG image"},
    {"\xFF\xD8\xFF"sv, "a JPEG image"},
    {"GIF87a"sv, "a GIF image"},
    {"GIF89a"sv, "a GIF image"},
    {"II*\0"sv, "a TIFF image"},
    {"MM\0*"sv, "a TIFF image"},
    {"\x1F\x8B"sv, "a gzip-compressed file"},
    {"{\\rtf"sv, "an RTF document"},
    {"\xFFWPC"sv, "a WordPerfect document"},
    {"\x7F"
     "ELF"sv,
     "a program (ELF)"},
};

// Plain text holds no control characters but tab, line and page breaks. A Wang IWP
// header always does: the high bytes of its small words are 0.
bool isTextByte(uint8_t c) { return (c >= 0x20 && c != 0x7F) || (c >= '\t' && c <= '\r'); }

// What the file looks like instead of a Wang IWP document, judged from its first block;
// empty when it is none of the kinds known here.
std::string_view kindOf(const Head& head) {
    const std::string_view start(reinterpret_cast<const char*>(head.bytes.data()), head.got);
    for (const Signature& s : signatures)
        if (start.starts_with(s.bytes)) return s.kind;
    if (head.got > 0 &&
        std::all_of(head.bytes.begin(), head.bytes.begin() + static_cast<std::ptrdiff_t>(head.got), isTextByte))
        return "a text file";
    return {};
}

}  // namespace

ReadAt readAtBytes(std::span<const uint8_t> bytes) {
    return [bytes](uint64_t offset, std::span<uint8_t> into) -> size_t {
        if (offset >= bytes.size()) return 0;
        const size_t n = std::min<size_t>(into.size(), bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
        return n;
    };
}

ProbeResult probeWangIwp(const ReadAt& readAt, uint64_t fileSize) {
    if (fileSize == 0) return no("the file is empty");
    Head words;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(fileSize, blockBytes));
    words.got = std::min(readAt(0, std::span<uint8_t>(words.bytes.data(), wanted)), wanted);
    uint16_t first = 0;
    bool readable = words.read(headerOffset, &first);
    std::vector<int32_t> listed;
    bool listEnded = false;  // at a negative word inside the file
    if (readable && first != 0) {
        for (uint64_t at : {headerOffset + 4, headerOffset + 6}) {
            uint16_t w = 0;
            if (!words.read(at, &w)) readable = false;
            if (w != 0) listed.push_back(static_cast<int16_t>(w));
        }
        for (uint64_t at = listOffset; readable && listed.size() < maxListed; at += 2) {
            uint16_t w = 0;
            if (!words.read(at, &w)) break;
            if (static_cast<int16_t>(w) < 0) {
                listEnded = true;
                break;
            }
            listed.push_back(static_cast<int16_t>(w));
        }
    }

    std::string reason;
    if (fileSize <= blockBytes) {
        reason = "the file is shorter than a header block and one text block";
    } else if (!readable) {
        reason = "the header cannot be read";
    } else if (first == 0 || listed.empty()) {
        reason = "the header lists no text streams";
    } else {
        for (int32_t block : listed)
            if (!isBlockInFile(block, fileSize)) {
                reason = "the header lists a text stream at block " + std::to_string(block) + ", outside the file";
                break;
            }
    }
    if (reason.empty()) return {true, {}, {}, {}};

    if (std::string_view kind = kindOf(words); !kind.empty())
        return {false, "it looks like " + std::string(kind), std::string(kind), {}};

    // Cut short: the header alone passes, and what fails lies past the file's end.
    const auto pastTheEnd = [&](int32_t block) { return static_cast<uint64_t>(block) * blockBytes >= fileSize; };
    const bool headerPasses = readable && first != 0 && listEnded && !listed.empty() &&
                              std::all_of(listed.begin(), listed.end(), [](int32_t b) { return b >= 1; });
    if (headerPasses) {
        const auto past = std::find_if(listed.begin(), listed.end(), pastTheEnd);
        if (past != listed.end())
            return {true,
                    {},
                    {},
                    "the header lists a text stream at block " + std::to_string(*past) + ", but the file ends at " +
                        std::to_string(fileSize) + (fileSize == 1 ? " byte" : " bytes") + ", in block " +
                        std::to_string((fileSize - 1) / blockBytes)};
    }
    return no(reason);
}

}  // namespace iwphost
