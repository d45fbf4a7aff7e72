/*
 * Makes broken files from generated good ones and works out by separate rules what text a file
 * holds. generateDamagedDocument notes the block chains of the intact file first and then writes
 * faults over the bytes, so later faults still go by the original chains. readByTheFormatsRules
 * walks a file stream by stream into byte lists, which the two character functions reduce to
 * characters. Both halves read through File, whose end value stands for absent data, and share
 * firstBlocks for the header's list.
 */
#include "tests/text/damaged_documents.h"

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "tests/kit/document_generator.h"

namespace iwptext {

namespace {

constexpr int32_t blockBytes = 1024;
constexpr int32_t contentBytes = 1022;
// Too wide to be mistaken for a byte from byteAt. From wordAt, a stored 0xFFFF and absent data
// look the same; signed, both are -1, which ends the header's list and is no link above 0.
constexpr uint16_t end = 0xFFFF;

class File {
public:
    // Keeps a reference, so the vector must outlive this object and later changes to it show
    // through.
    explicit File(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint16_t byteAt(int64_t at) const {
        return at >= 0 && at < static_cast<int64_t>(bytes_.size()) ? bytes_[static_cast<size_t>(at)] : end;
    }
    // A little-endian word; the end of the data gives the end value, or the low byte
    // alone when only the high byte is missing.
    uint16_t wordAt(int64_t at) const {
        const uint16_t low = byteAt(at);
        if (low == end) return end;
        const uint16_t high = byteAt(at + 1);
        return high == end ? low : static_cast<uint16_t>(low | high << 8);
    }

private:
    const std::vector<uint8_t>& bytes_;
};

// The header's list of first blocks: the first word counts, 0 meaning none; the words at
// 260 and 262 are taken when not 0; the list from 266 takes every value from 0 up to
// its first negative one, at most 254 streams in all.
std::vector<int32_t> firstBlocks(const File& f) {
    std::vector<int32_t> blocks;
    if (f.wordAt(256) == 0) return blocks;
    for (int64_t at : {260, 262})
        if (const uint16_t w = f.wordAt(at); w != 0) blocks.push_back(static_cast<int16_t>(w));
    // Absent data reads as -1, so a file that stops inside the list ends the list too.
    for (int64_t at = 266; blocks.size() < 255; at += 2) {
        const int16_t w = static_cast<int16_t>(f.wordAt(at));
        if (w < 0) break;
        blocks.push_back(w);
    }
    if (blocks.size() > 254) blocks.resize(254);
    return blocks;
}

class Dice {
public:
    explicit Dice(uint32_t seed) : rng_(seed) {}
    // Both bounds are included and lo must not exceed hi. The standard fixes the engine's sequence
    // but not the distribution's, so a seed may give another document under another standard
    // library.
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool percent(int p) { return between(0, 99) < p; }

private:
    std::mt19937 rng_;
};

void setWord(std::vector<uint8_t>& file, size_t at, uint16_t w) {
    // After a cut, a chosen block's link may lie beyond the data; the write is then dropped and
    // the file does not grow.
    if (at + 2 > file.size()) return;
    file[at] = static_cast<uint8_t>(w & 0xFF);
    file[at + 1] = static_cast<uint8_t>(w >> 8);
}

}  // namespace

DamagedDocument generateDamagedDocument(uint32_t seed) {
    Dice d(seed * 2654435761u + 17);
    GeneratedDocument g = generateDocument(seed);
    DamagedDocument out{std::move(g.file), {}};
    std::vector<uint8_t>& file = out.file;
    const File view(file);
    // Not updated after a cut, so the faults below measure against the intact file, whose last
    // whole block is blocks - 1.
    const int blocks = static_cast<int>(file.size() / blockBytes);

    // The chains as the well-formed document has them.
    std::vector<std::vector<int32_t>> chains;
    for (int32_t first : firstBlocks(view)) {
        std::vector<int32_t> chain{first};
        // The cap of 100 blocks ends the walk even if the links form a loop.
        for (uint16_t link = view.wordAt(first * blockBytes + contentBytes); link != end && chain.size() < 100;
             link = view.wordAt(static_cast<int64_t>(link) * blockBytes + contentBytes))
            chain.push_back(link);
        chains.push_back(chain);
    }

    std::ostringstream summary;
    summary << "damaged seed " << seed << ":";
    // Draws a chain, then a block in it, so a block of a short chain comes up more often than one
    // of a long chain. There must be at least one chain.
    auto anyChainBlock = [&](int32_t* chainIndex) {
        const auto& c = chains[static_cast<size_t>(d.between(0, static_cast<int>(chains.size()) - 1))];
        const int i = d.between(0, static_cast<int>(c.size()) - 1);
        if (chainIndex) *chainIndex = i;
        return std::make_pair(&c, c[static_cast<size_t>(i)]);
    };
    auto linkAt = [](int32_t block) { return static_cast<size_t>(block) * blockBytes + contentBytes; };

    const int faults = d.between(1, 4);
    bool truncated = false;
    for (int k = 0; k < faults; ++k) {
        // The bounds below are cumulative percentages: 0 to 24 bends a link back, 25 to 36 sends
        // it to some block, and 90 to 99 cuts the file.
        const int kind = d.between(0, 99);
        if (kind < 25) {
            int32_t i = 0;
            auto [chain, block] = anyChainBlock(&i);
            // Position i itself is included, so a block may link to itself: in a chain 3, 7, 9
            // with i at 1, block 7 gets a link to 3 or 7.
            const int32_t back = (*chain)[static_cast<size_t>(d.between(0, i))];
            setWord(file, linkAt(block), static_cast<uint16_t>(back));
            summary << " [cycle " << block << " -> " << back << "]";
        } else if (kind < 37) {
            const int32_t block = anyChainBlock(nullptr).second;
            const int32_t to = d.between(1, std::max(1, blocks - 1));
            setWord(file, linkAt(block), static_cast<uint16_t>(to));
            summary << " [link " << block << " -> " << to << "]";
        } else if (kind < 49) {
            const int32_t block = anyChainBlock(nullptr).second;
            setWord(file, linkAt(block), 0);
            summary << " [link " << block << " -> 0]";
        } else if (kind < 59) {
            const int32_t block = anyChainBlock(nullptr).second;
            // Signed, this is -32768 to -2; 0xFFFF is left out because it is where the chain walk
            // above stops.
            const uint16_t to = static_cast<uint16_t>(d.between(0x8000, 0xFFFE));
            setWord(file, linkAt(block), to);
            summary << " [link " << block << " -> " << static_cast<int16_t>(to) << "]";
        } else if (kind < 67) {
            const int32_t block = anyChainBlock(nullptr).second;
            const int32_t to = d.percent(70) ? blocks + d.between(0, 5) : d.between(blocks, 32767);
            setWord(file, linkAt(block), static_cast<uint16_t>(to));
            summary << " [link " << block << " -> " << to << " past the file]";
        } else if (kind < 82) {
            std::vector<size_t> markers;
            // Skips the header block and wants both bytes inside the content: offset 1020 is the
            // last accepted, as its partner sits at 1021 and the link begins at 1022.
            for (size_t at = blockBytes; at + 1 < file.size(); ++at)
                if (file[at] == 0x1F && file[at + 1] == 0xFF && at % blockBytes < contentBytes - 1)
                    markers.push_back(at);
            if (markers.empty()) continue;
            const size_t at = markers[static_cast<size_t>(d.between(0, static_cast<int>(markers.size()) - 1))];
            // The 0x1F stays and is read as an ordinary text byte, so the stream runs on past its
            // former end.
            file[at + 1] = d.percent(50) ? 0x00 : 'M';
            summary << " [marker at " << at << " lost]";
        } else if (kind < 90) {
            if (chains.empty()) continue;
            const size_t entry = static_cast<size_t>(d.between(0, static_cast<int>(chains.size()) - 1));
            const int32_t to = d.between(1, blocks + 1);
            setWord(file, 266 + 2 * entry, static_cast<uint16_t>(to));
            summary << " [stream " << entry << " listed at " << to << "]";
        } else if (!truncated) {
            truncated = true;
            // Leaves at least the header block and removes at least one byte.
            const size_t size = static_cast<size_t>(d.between(blockBytes, static_cast<int>(file.size()) - 1));
            file.resize(size);
            summary << " [cut at " << size << "]";
        }
    }
    out.summary = summary.str();
    return out;
}

DocumentReading readByTheFormatsRules(const std::vector<uint8_t>& bytes) {
    const File f(bytes);
    DocumentReading reading;
    const std::vector<int32_t> firsts = firstBlocks(f);
    for (size_t k = 0; k < firsts.size(); ++k) {
        StreamReading s;
        std::set<int32_t> entered{firsts[k]};
        s.entered.push_back(firsts[k]);
        int64_t at = static_cast<int64_t>(firsts[k]) * blockBytes;
        bool streamEnded = false;
        bool documentEnded = false;
        while (!streamEnded && !documentEnded) {
            const uint16_t c = f.byteAt(at++);
            // True when c was the block's last content byte, as at has already moved on. Following
            // the link before judging c lets a 0x1F at offset 1021 pair with a 0xFF that opens the
            // next block. With at 3070, in block 2, a link of 0 gives 3070 / 1024 + 1 = 3.
            if (at % blockBytes == contentBytes) {
                const int16_t link = static_cast<int16_t>(f.wordAt(at));
                const int32_t next = link > 0 ? link : static_cast<int32_t>(at / blockBytes) + 1;
                if (c == end) {
                    documentEnded = true;
                    break;
                }
                // Blocks past 32767 are reached only by going on; they need no test.
                if (next < 32768 && !entered.insert(next).second) {
                    // Kept without the marker test, since the byte that would follow lies in a
                    // block that is not entered again.
                    s.bytes.push_back(static_cast<uint8_t>(c));
                    s.repeated = reading.repeated = true;
                    streamEnded = true;
                    break;
                }
                if (next < 32768) s.entered.push_back(next);
                at = static_cast<int64_t>(next) * blockBytes;
            }
            // The end value differs from 0xFF, so a lone 0x1F as the last byte of the data is kept
            // as text.
            if (c == end) {
                documentEnded = true;
            } else if (c == 0x1F && f.byteAt(at) == 0xFF) {
                at += 1;
                streamEnded = true;
            } else {
                s.bytes.push_back(static_cast<uint8_t>(c));
            }
        }
        // A stream cut short by the end of the data is still listed with the bytes it gave; the
        // streams after it are not.
        reading.streams.push_back(std::move(s));
        if (documentEnded) break;
    }
    return reading;
}

std::vector<uint8_t> characterBytesOf(const std::vector<uint8_t>& textBytes) {
    std::vector<uint8_t> out;
    for (uint8_t b : textBytes) {
        // Values 0 to 31, 129 to 134 and 171 give nothing: 65, 136, 171 becomes 65, 32.
        if (b == 32 || b == 136 || b == 137 || b == 138) out.push_back(32);
        else if ((b >= 33 && b <= 128) || b == 135 || (b >= 139 && b <= 170) || b >= 172) out.push_back(b);
    }
    return out;
}

size_t charactersByTheFormatsRules(const DocumentReading& reading) {
    size_t characters = 0;
    bool inFormatLine = false;
    int tabMarks = 0;
    for (const StreamReading& s : reading.streams) {
        for (uint8_t b : s.bytes) {
            if (inFormatLine) {
                // The count moves only on a 130, and a 134 inside the line does not restart it.
                // The bytes 65, 134, 130, 66, 131, 67 count as 2 characters.
                if (b == 131 || (b == 130 && ++tabMarks == 200)) inFormatLine = false;
            } else if (b == 134) {
                inFormatLine = true;
                tabMarks = 0;
            } else {
                characters += characterBytesOf({b}).size();
            }
        }
    }
    return characters;
}

}  // namespace iwptext
