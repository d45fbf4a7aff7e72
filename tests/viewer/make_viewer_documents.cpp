// make_viewer_documents: the generated documents the viewer's browser test opens, half
// well-formed, half damaged (links bent, end markers lost, files cut short).
//
//   make_viewer_documents DIR COUNT
//
// Writes DIR/generated-NNN.iwp and DIR/damaged-NNN.iwp, COUNT in all; the same COUNT
// always gives the same files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/kit/document_generator.h"
#include "tests/text/damaged_documents.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_viewer_documents DIR COUNT\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    std::filesystem::create_directories(dir);
    for (long k = 0; k < count; ++k) {
        const auto seed = static_cast<uint32_t>(20261225 + k);
        const bool damaged = k % 2 == 1;
        const std::vector<uint8_t> bytes = damaged ? iwptext::generateDamagedDocument(seed).file
                                                   : iwptext::generateDocument(seed).file;
        char number[24];
        std::snprintf(number, sizeof number, "%03ld", k);
        const std::string name = std::string(damaged ? "damaged-" : "generated-") + number + ".iwp";
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "make_viewer_documents: cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    }
    return 0;
}
