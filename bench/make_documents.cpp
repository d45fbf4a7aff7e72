// Writes the documents that bench/end_to_end.sh converts with iwpconv: one large document
// of prose, and batches of small ones.
//
//   iwp_make_documents large MEGABYTES FILE   a document of about that many MB (10^6 bytes),
//                                             and beside it FILE.txt, the text iwpconv -f text
//                                             must give for it
//   iwp_make_documents scattered MEGABYTES FILE   the same text over a chain in shuffled
//                                             order (up to 32 MB), and FILE.txt
//   iwp_make_documents streams COUNT MEGABYTES FILE   COUNT text streams of prose, about
//                                             that many MB in all, and FILE.txt
//   iwp_make_documents batch COUNT DIR        COUNT documents of 4 to 12 KB in DIR
//
// The large document is one text stream of prose in paragraphs of 2000 to 6000 bytes,
// in blocks 1, 2, 3, ... in file order, each linking to the next. A link names a block
// as a signed 16-bit number, so a chain reaches 32767 blocks (33.5 MB of text) at most;
// past that the text goes on from block to block in the file, the way a chain that
// ends before the end marker is read: the links from block 32767 on are 0xFFFF. Up to
// 32767 blocks the file is exactly what the test kit's DocumentBuilder lays out for
// the same text (the program checks that for the documents it builds that small);
// larger ones are written block by block, so that generating them takes no more memory
// than a block.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/prose.h"
#include "tests/kit/document_builder.h"

namespace {

namespace code = iwpkit::code;
using iwpbench::appendProse;
using iwpbench::Lcg;
using iwpkit::blockBytes;
using iwpkit::contentBytes;

constexpr uint32_t maxLinkedBlocks = 32767;

// One paragraph of words, ended by the paragraph-end code.
void appendParagraph(std::string& out, Lcg& rng, size_t length) {
    appendProse(out, rng, length);
    out += static_cast<char>(code::paragraphEnd);
}

// The text the text format gives for a text of words and paragraph ends.
std::string textFormOf(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (static_cast<uint8_t>(c) == code::paragraphEnd) c = '\n';
    return s;
}

bool writeAll(std::FILE* f, const void* data, size_t n) { return std::fwrite(data, 1, n, f) == n; }

// The header block of a document with one text stream that starts at block 1.
std::vector<uint8_t> headerBlock() {
    std::vector<uint8_t> b(blockBytes, 0);
    auto word = [&](size_t at, uint16_t w) {
        b[at] = static_cast<uint8_t>(w & 0xFF);
        b[at + 1] = static_cast<uint8_t>(w >> 8);
    };
    word(256, 1);                // one text stream
    word(266, 1);                // its first block
    word(268, 0xFFFF);           // the end of the list
    word(contentBytes, 0xFFFF);  // block 0 is in no chain; its link word reads as a chain's end
    return b;
}

// Lays the content (text, end marker, run table) over blocks 1, 2, ... as it comes.
class BlockWriter {
public:
    explicit BlockWriter(std::FILE* out) : out_(out) { block_.reserve(blockBytes); }

    bool put(std::string_view bytes) {
        for (char c : bytes) {
            block_.push_back(static_cast<uint8_t>(c));
            if (block_.size() == contentBytes && !endBlock(false)) return false;
        }
        return true;
    }
    // The last block: its content padded with zeros, and the end of the chain.
    bool finish() { return block_.empty() || endBlock(true); }

private:
    bool endBlock(bool last) {
        const uint32_t number = blocksWritten_ + 1;
        const uint16_t link = last || number >= maxLinkedBlocks ? 0xFFFF : static_cast<uint16_t>(number + 1);
        block_.resize(contentBytes, 0);
        block_.push_back(static_cast<uint8_t>(link & 0xFF));
        block_.push_back(static_cast<uint8_t>(link >> 8));
        const bool ok = writeAll(out_, block_.data(), block_.size());
        block_.clear();
        blocksWritten_ += 1;
        return ok;
    }

    std::FILE* out_;
    std::vector<uint8_t> block_;
    uint32_t blocksWritten_ = 0;
};

constexpr char endMarkerAndTable[] = {0x1F, static_cast<char>(0xFF), 0x00, static_cast<char>(0xFF)};

int makeLarge(double megabytes, const std::filesystem::path& file) {
    const auto target = static_cast<size_t>(megabytes * 1e6);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::FILE* text = std::fopen((file.string() + ".txt").c_str(), "wb");
    if (out == nullptr || text == nullptr) {
        std::fprintf(stderr, "iwp_make_documents: cannot create %s\n", file.c_str());
        return 1;
    }
    const std::vector<uint8_t> header = headerBlock();
    bool ok = writeAll(out, header.data(), header.size());
    // Text until header, text, marker and table fill about `target` bytes of blocks.
    const size_t textBytes = (target > 2 * blockBytes ? target - 2 * blockBytes : 0) / blockBytes * contentBytes;
    const bool small = textBytes / contentBytes < maxLinkedBlocks;
    Lcg rng{1};
    BlockWriter blocks(out);
    std::string all;  // the whole text, for the builder's check on small documents
    std::string piece;
    for (size_t written = 0; ok && written < textBytes;) {
        piece.clear();
        appendParagraph(piece, rng, 2000 + rng.below(4001));
        ok = blocks.put(piece) && writeAll(text, textFormOf(piece).data(), piece.size());
        if (small) all += piece;
        written += piece.size();
    }
    ok = ok && blocks.put({endMarkerAndTable, sizeof endMarkerAndTable}) && blocks.finish();
    ok = (std::fclose(out) == 0) && ok;
    ok = (std::fclose(text) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "iwp_make_documents: cannot write %s\n", file.c_str());
        return 1;
    }
    if (small) {
        iwpkit::DocumentBuilder doc;
        doc.stream().text(all);
        const std::vector<uint8_t> built = doc.build();
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (read != built) {
            std::fprintf(stderr, "iwp_make_documents: %s differs from the builder's layout\n", file.c_str());
            return 1;
        }
    }
    return 0;
}

// Many text streams of prose, as the builder lays them out: every stream change is a
// seek to another chain and a refill, and costs the writers a section.
int makeStreams(unsigned long count, double megabytes, const std::filesystem::path& file) {
    if (count == 0 || count > 2000) {
        std::fputs("iwp_make_documents: from 1 to 2000 streams\n", stderr);
        return 2;
    }
    const auto perStream = static_cast<size_t>(megabytes * 1e6 / static_cast<double>(count));
    Lcg rng{7};
    iwpkit::DocumentBuilder doc;
    std::string all;
    for (unsigned long s = 0; s < count; ++s) {
        std::string text;
        while (text.size() < perStream) appendParagraph(text, rng, 2000 + rng.below(4001));
        doc.stream().text(text);
        // The text format: a blank line between streams.
        if (s > 0) all += '\n';
        all += textFormOf(text);
    }
    const std::vector<uint8_t> bytes = doc.build();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::FILE* text = std::fopen((file.string() + ".txt").c_str(), "wb");
    bool ok = out != nullptr && text != nullptr && writeAll(out, bytes.data(), bytes.size()) &&
              writeAll(text, all.data(), all.size());
    if (out != nullptr) ok = (std::fclose(out) == 0) && ok;
    if (text != nullptr) ok = (std::fclose(text) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "iwp_make_documents: cannot write %s\n", file.c_str());
        return 1;
    }
    return 0;
}

// Small documents of a few paragraphs, some with a format line and tabs, some in two
// streams, as a records office's letters and memos come.
int makeBatch(unsigned long count, const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (unsigned long k = 0; k < count; ++k) {
        Lcg rng{1000 + k};
        iwpkit::DocumentBuilder doc;
        const uint32_t streams = 1 + (rng.below(4) == 0 ? 1 : 0);
        for (uint32_t s = 0; s < streams; ++s) {
            std::string text;
            if (rng.below(2) == 0) {
                text += static_cast<char>(code::formatLine);
                text += '1';
                for (int c = 1; c <= 70; ++c) text += static_cast<char>(c % 10 == 0 ? code::tab : ' ');
                text += static_cast<char>(code::paragraphEnd);
            }
            const size_t length = (4000 + rng.below(8000)) / streams;
            while (text.size() < length) {
                if (rng.below(3) == 0) text += static_cast<char>(code::tab);
                appendParagraph(text, rng, 100 + rng.below(900));
            }
            doc.stream().text(text);
        }
        char name[32];
        std::snprintf(name, sizeof name, "doc%05lu.iwp", k);
        const std::vector<uint8_t> bytes = doc.build();
        std::FILE* out = std::fopen((dir / name).c_str(), "wb");
        if (out == nullptr || !writeAll(out, bytes.data(), bytes.size()) || std::fclose(out) != 0) {
            std::fprintf(stderr, "iwp_make_documents: cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

// The same text as `large` (up to 32 MB), over a chain whose blocks lie in the file in
// a shuffled order: every block end is a jump, a seek and a fill of the read buffer.
int makeScattered(double megabytes, const std::filesystem::path& file) {
    const auto target = static_cast<size_t>(megabytes * 1e6);
    const size_t textBytes = (target > 2 * blockBytes ? target - 2 * blockBytes : 0) / blockBytes * contentBytes;
    Lcg rng{1};
    std::string text;
    while (text.size() < textBytes) appendParagraph(text, rng, 2000 + rng.below(4001));
    const size_t blocks = (text.size() + sizeof endMarkerAndTable + contentBytes - 1) / contentBytes;
    if (blocks > maxLinkedBlocks) {
        std::fprintf(stderr, "iwp_make_documents: a scattered chain holds at most 33 MB\n");
        return 2;
    }
    std::vector<int16_t> chain;
    for (size_t k = 1; k <= blocks; ++k) chain.push_back(static_cast<int16_t>(k));
    Lcg shuffle{7};
    for (size_t k = chain.size(); k > 1; --k) std::swap(chain[k - 1], chain[shuffle.below(static_cast<uint32_t>(k))]);
    iwpkit::DocumentBuilder doc;
    doc.stream().text(text).blocks(chain);
    const std::vector<uint8_t> bytes = doc.build();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    const std::string form = textFormOf(text);
    std::FILE* expected = std::fopen((file.string() + ".txt").c_str(), "wb");
    bool ok = out != nullptr && expected != nullptr && writeAll(out, bytes.data(), bytes.size()) &&
              writeAll(expected, form.data(), form.size());
    if (out != nullptr) ok = std::fclose(out) == 0 && ok;
    if (expected != nullptr) ok = std::fclose(expected) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "iwp_make_documents: cannot write %s\n", file.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "large") == 0) return makeLarge(std::atof(argv[2]), argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "scattered") == 0) return makeScattered(std::atof(argv[2]), argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "streams") == 0)
        return makeStreams(std::strtoul(argv[2], nullptr, 10), std::atof(argv[3]), argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "batch") == 0) return makeBatch(std::strtoul(argv[2], nullptr, 10), argv[3]);
    std::fputs(
        "usage: iwp_make_documents large MEGABYTES FILE\n"
        "       iwp_make_documents scattered MEGABYTES FILE\n"
        "       iwp_make_documents streams COUNT MEGABYTES FILE\n"
        "       iwp_make_documents batch COUNT DIR\n",
        stderr);
    return 2;
}
