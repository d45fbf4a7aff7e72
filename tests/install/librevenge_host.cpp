// A librevenge-based application built outside the project against the installed
// librevenge interface only (iwpfilter-librevenge.pc): imports a Wang IWP file through
// WangIwpDocument into librevenge's plain-text generator and prints the text.
//
//   librevenge_host MODULE FILE
#include <cstdio>

#include <librevenge-generators/librevenge-generators.h>
#include <librevenge-stream/librevenge-stream.h>
#include <librevenge/librevenge.h>

#include "host/filter_module.h"
#include "librevenge/wang_iwp_document.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: librevenge_host MODULE FILE\n", stderr);
        return 2;
    }
    auto module = iwphost::FilterModule::load(argv[1]);
    if (!module) {
        std::fprintf(stderr, "librevenge_host: %s\n", module.error().message.c_str());
        return 1;
    }
    librevenge::RVNGFileStream input(argv[2]);
    if (!iwphost::WangIwpDocument::isSupported(&input)) {
        std::fprintf(stderr, "librevenge_host: %s: not a Wang IWP document\n", argv[2]);
        return 1;
    }
    librevenge::RVNGString text;
    librevenge::RVNGTextTextGenerator generator(text);
    auto parsed = iwphost::WangIwpDocument::parse(&input, &generator, (*module)->api());
    if (!parsed) {
        std::fprintf(stderr, "librevenge_host: %s\n", parsed.error().message.c_str());
        return 1;
    }
    std::fputs(text.cstr(), stdout);
    return 0;
}
