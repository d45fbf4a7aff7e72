// Writes the documents the converter's command-line tests run on:
//
//   make_cli_documents tree DIR N     N generated documents in ten folders below DIR
//   make_cli_documents large FILE N   one text stream over N blocks, plain paragraphs
//   make_cli_documents no-text FILE   a document whose text is a format line and
//                                     paragraph ends only
//   make_cli_documents shared-first-block FILE
//                                     18 KB: a stream of tab codes whose first block the
//                                     header lists for all 254 streams
//   make_cli_documents short-paragraphs FILE N
//                                     N paragraphs of one letter each
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/kit/document_builder.h"
#include "tests/kit/document_generator.h"

namespace {

namespace fs = std::filesystem;

bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

std::vector<uint8_t> large(size_t blocks) {
    const std::string_view paragraph =
        "The registers of the parish were kept in the vestry chest until the chest itself was "
        "found to be damp; they were then moved to the rectory and listed.";
    std::vector<uint8_t> text;
    const size_t length = (blocks - 1) * iwpkit::contentBytes - 64;
    while (text.size() + paragraph.size() + 1 < length) {
        text.insert(text.end(), paragraph.begin(), paragraph.end());
        text.push_back(iwpkit::code::paragraphEnd);
    }
    iwpkit::DocumentBuilder doc;
    doc.stream().bytes(text);
    return doc.build();
}

std::vector<uint8_t> noText() {
    iwpkit::DocumentBuilder doc;
    std::vector<uint8_t> text = {iwpkit::code::formatLine,
                                 '1',
                                 ' ',
                                 ' ',
                                 iwpkit::code::tab,
                                 iwpkit::code::paragraphEnd,
                                 iwpkit::code::paragraphEnd,
                                 iwpkit::code::paragraphEnd};
    doc.stream().bytes(text);
    return doc.build();
}

// 17 blocks of tab codes, converted once per listing: 4.4 million tabs from 18 KB.
std::vector<uint8_t> sharedFirstBlock() {
    iwpkit::DocumentBuilder doc;
    doc.stream().bytes(std::vector<uint8_t>(17 * iwpkit::contentBytes - 8, iwpkit::code::tab));
    doc.firstWord(254).headerBlocks(1, 1).blockList(std::vector<uint16_t>(252, 1), std::nullopt);
    return doc.build();
}

std::vector<uint8_t> shortParagraphs(size_t count) {
    std::vector<uint8_t> text;
    for (size_t k = 0; k < count; ++k) text.insert(text.end(), {'a', iwpkit::code::paragraphEnd});
    iwpkit::DocumentBuilder doc;
    doc.stream().bytes(text);
    return doc.build();
}

int fail(const std::string& what) {
    std::perror(what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tree" && argc == 4) {
        const fs::path dir = argv[2];
        const auto count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
        for (uint32_t seed = 1; seed <= count; ++seed) {
            const fs::path folder = dir / ("box" + std::to_string(seed % 10));
            fs::create_directories(folder);
            const fs::path file = folder / ("doc" + std::to_string(seed) + ".iwp");
            if (!writeFile(file, iwptext::generateDocument(seed).file)) return fail(file);
        }
        return 0;
    }
    if (mode == "large" && argc == 4) {
        const size_t blocks = std::strtoul(argv[3], nullptr, 10);
        if (blocks < 2 || blocks > 32000) return 2;
        return writeFile(argv[2], large(blocks)) ? 0 : fail(argv[2]);
    }
    if (mode == "no-text" && argc == 3) return writeFile(argv[2], noText()) ? 0 : fail(argv[2]);
    if (mode == "shared-first-block" && argc == 3) return writeFile(argv[2], sharedFirstBlock()) ? 0 : fail(argv[2]);
    if (mode == "short-paragraphs" && argc == 4) {
        const size_t count = std::strtoul(argv[3], nullptr, 10);
        if (count < 1 || count > 16000000) return 2;
        return writeFile(argv[2], shortParagraphs(count)) ? 0 : fail(argv[2]);
    }
    std::fputs(
        "usage: make_cli_documents tree DIR N | large FILE N | no-text FILE | shared-first-block FILE | "
        "short-paragraphs FILE N\n",
        stderr);
    return 2;
}
