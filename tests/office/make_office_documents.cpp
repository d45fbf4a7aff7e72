// Writes the documents that the page checks convert beside the bundled examples, and the
// batch that the LibreOffice batch test converts:
//   tables.iwp    dense tables: stops a few columns apart, plain and decimal, a cell that
//                 runs past its stop, tabs past the last stop, rows under every line
//                 spacing a format line can give (0, 60, 120, 180, 240, 480, 720 twips)
//   long.iwp      one paragraph of a million letters, which LibreOffice takes seconds to lay
//                 out, for the time limit
//   NNN.iwp       generated documents (with BATCH COUNT)
//
//   make_office_documents DIR [BATCH COUNT]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/kit/document_builder.h"
#include "tests/kit/document_generator.h"
#include "tests/librevenge/example_documents.h"

namespace {

using namespace iwpkit;
using iwptest::AttributedText;

constexpr uint8_t underline = 1, bold = 18;

void ruler(AttributedText& t, char spacing, std::initializer_list<int> stopColumns, int width) {
    std::vector<uint8_t> r = {code::formatLine, static_cast<uint8_t>(spacing)};
    for (int column = 1; column <= width; ++column) {
        bool stop = false;
        for (int s : stopColumns) stop = stop || s == column;
        r.push_back(stop ? code::tab : ' ');
    }
    r.push_back(code::paragraphEnd);
    t.bytes(r);
}

std::vector<uint8_t> tablesDocument() {
    AttributedText t;
    ruler(t, '1', {6, 14, 22, 30, 38, 46}, 60);
    t.code(code::center).text("Stock held at 31 December", bold).code(code::paragraphEnd);
    t.code(code::paragraphEnd);
    t.text("Shelf", underline)
        .code(code::tab)
        .text("Box", underline)
        .code(code::tab)
        .text("Item", underline)
        .code(code::tab)
        .text("Count", underline)
        .code(code::tab)
        .text("Each", underline)
        .code(code::tab)
        .text("Total", underline)
        .code(code::paragraphEnd);
    const char* rows[][6] = {
        {"A1", "12", "Ledgers", "40", "1.25", "50.00"},
        {"A2", "7", "Minute books", "3", "12.50", "37.50"},
        {"B1", "130", "Maps", "1", "0.90", "0.90"},
    };
    for (auto& row : rows)
        t.text(row[0])
            .code(code::tab)
            .text(row[1])
            .code(code::tab)
            .text(row[2])
            .code(code::tab)
            .text(row[3])
            .code(code::decimalTab)
            .text(row[4])
            .code(code::decimalTab)
            .text(row[5])
            .code(code::paragraphEnd);
    // A cell that ends on the next stop: the tab after it goes on to the one after.
    t.text("C1")
        .code(code::tab)
        .text("2")
        .code(code::tab)
        .text("Parish registers")
        .code(code::tab)
        .text("9")
        .code(code::decimalTab)
        .text("4.00")
        .code(code::paragraphEnd);
    // More tabs than stops: past the last stop, the default stops every half inch.
    t.text("Notes")
        .code(code::tab)
        .text("a")
        .code(code::tab)
        .text("b")
        .code(code::tab)
        .text("c")
        .code(code::tab)
        .text("d")
        .code(code::tab)
        .text("e")
        .code(code::tab)
        .text("f")
        .code(code::tab)
        .text("g")
        .code(code::tab)
        .text("h")
        .code(code::paragraphEnd);
    // A cell wider than its column.
    t.text("C2")
        .code(code::tab)
        .text("11")
        .code(code::tab)
        .text("Churchwardens' book")
        .code(code::tab)
        .text("5")
        .code(code::decimalTab)
        .text("2.10")
        .code(code::paragraphEnd);
    // Every line spacing, with a table row and a paragraph long enough to wrap.
    for (char spacing : {'0', 'Q', 'H', 'W', '1', '2', '3'}) {
        ruler(t, spacing, {10, 25, 40}, 60);
        t.text(std::string("Spacing ") + spacing)
            .code(code::tab)
            .text("one")
            .code(code::tab)
            .text("two")
            .code(code::decimalTab)
            .text("3.5")
            .code(code::paragraphEnd);
        t.text(
             "Lines of this paragraph must never print over each other, however close the format "
             "line asks them to be; it runs to a second line and a third to show it, with words enough.")
            .code(code::paragraphEnd);
    }
    DocumentBuilder doc;
    auto [first, later] = t.runs(true);
    std::vector<RunPair> pairs;
    for (auto [count, attr] : later) pairs.push_back({count, attr});
    doc.stream().bytes(t.textBytes()).runs(first, pairs);
    return doc.build();
}

bool write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (out) return true;
    std::fprintf(stderr, "make_office_documents: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "BATCH")) {
        std::fputs("usage: make_office_documents DIR [BATCH COUNT]\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    if (argc == 2)
        return write(dir / "tables.iwp", tablesDocument()) &&
                       write(dir / "long.iwp", iwptest::longParagraphDocument(1000000))
                   ? 0
                   : 1;
    const int count = std::atoi(argv[3]);
    for (int k = 1; k <= count; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "%03d.iwp", k);
        if (!write(dir / name, iwptext::generateDocument(static_cast<uint32_t>(k)).file)) return 1;
    }
    return 0;
}
