// make_archive: writes a tree of generated files for the batch tests, as an archive of
// old word-processing files looks: mostly Wang IWP documents, some damaged, some not
// Wang IWP at all, in nested folders, with a few names that are not plain ASCII.
//
//   make_archive DIR COUNT SEED KINDS
//
// KINDS (a file outside DIR) lists every file, relative to DIR, and its kind: good,
// damaged, foreign (not Wang IWP), empty. The same COUNT and SEED always give the same tree.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/kit/document_generator.h"

namespace {

namespace fs = std::filesystem;

struct Made {
    std::vector<uint8_t> bytes;
    const char* kind;
};

// A generated document with part of its blocks overwritten or cut off: the header still
// lists its streams, the chains and tables behind it are broken.
Made damaged(uint32_t seed, std::mt19937& random) {
    std::vector<uint8_t> file = iwptext::generateDocument(seed).file;
    size_t body = file.size() > 1024 ? file.size() - 1024 : 0;
    switch (random() % 3) {
        case 0:  // cut inside the blocks
            if (body > 2) file.resize(1024 + 1 + random() % (body - 1));
            break;
        case 1:  // every link word pointing far beyond the file
            for (size_t link = 1024 + 1022; link + 1 < file.size(); link += 1024) {
                file[link] = 0x00;
                file[link + 1] = 0x70;
            }
            break;
        default:  // a run of noise over the text and the tables
            for (size_t at = 1024; at < file.size(); ++at)
                if (random() % 3 == 0) file[at] = static_cast<uint8_t>(random());
            break;
    }
    return {file, "damaged"};
}

Made foreign(std::mt19937& random) {
    std::vector<uint8_t> file;
    if (random() % 2 == 0) {
        std::string text = "Minutes of the meeting of the records committee.\n";
        for (int i = 0; i < 60; ++i) file.insert(file.end(), text.begin(), text.end());
    } else {
        file.resize(1024 + random() % 8000);
        for (uint8_t& b : file) b = static_cast<uint8_t>(random());
        file[256] = 0;  // a header that lists no text streams
        file[257] = 0;
    }
    return {file, "foreign"};
}

Made made(size_t index, uint32_t seed, std::mt19937& random) {
    switch (index % 20) {
        case 16:
        case 17: return damaged(seed, random);
        case 18: return foreign(random);
        case 19: return {{}, "empty"};
        default: return {iwptext::generateDocument(seed).file, "good"};
    }
}

fs::path nameOf(size_t index) {
    fs::path dir = fs::path("box" + std::to_string(index % 25)) / ("folder" + std::to_string(index / 25 % 8));
    if (index % 997 == 5) return dir / ("Akte M\xc3\xbcller " + std::to_string(index) + ".iwp");
    if (index % 1499 == 7) return dir / ("old name \xe9t\xe9 " + std::to_string(index) + ".iwp");  // Latin-1
    return dir / ("doc" + std::to_string(index) + ".iwp");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: make_archive DIR COUNT SEED KINDS\n", stderr);
        return 2;
    }
    fs::path root = argv[1];
    size_t count = std::strtoul(argv[2], nullptr, 10);
    uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    std::mt19937 random(seed);
    std::ofstream kinds(argv[4], std::ios::trunc);
    for (size_t i = 0; i < count; ++i) {
        Made m = made(i, seed + static_cast<uint32_t>(i), random);
        fs::path name = nameOf(i);
        fs::create_directories(root / name.parent_path());
        std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(m.bytes.data()), static_cast<std::streamsize>(m.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "make_archive: cannot write %s\n", (root / name).c_str());
            return 1;
        }
        kinds << name.string() << '\t' << m.kind << '\n';
    }
    return kinds ? 0 : 1;
}
