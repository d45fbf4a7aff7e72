// Writes the documents that the checks in LibreOffice and in Chromium convert beside the
// bundled examples: layout.iwp (a ruler, centring, both indent forms, plain and decimal
// tabs, every attribute combination, double spacing, characters above 127 and the ones
// markup must escape) and streams.iwp (three text streams).
//
//   make_check_documents DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/librevenge/example_documents.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_check_documents DIR\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    struct Named {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Named docs[] = {{"layout.iwp", iwptest::layoutDocument()}, {"streams.iwp", iwptest::streamsDocument()}};
    for (const Named& d : docs) {
        std::ofstream out(dir / d.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<std::streamsize>(d.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "make_check_documents: cannot write %s\n", (dir / d.name).c_str());
            return 1;
        }
    }
    return 0;
}
