// Writes the seed corpus of every fuzz target into a folder, one sub-folder per target:
// the bundled example and documents from the project's builder (the generator's
// well-formed documents and the hand-made shapes the tests use: several streams, split
// end markers, tables across a block end, cycles, decimal tabs across block ends, a
// stream without a marker in its last block), each behind the choice bytes its target
// reads first.
//
//   write_fuzz_seeds OUT
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/kit/document_builder.h"
#include "tests/kit/document_generator.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using iwpkit::DocumentBuilder;
namespace code = iwpkit::code;

namespace {

Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::vector<std::pair<std::string, Bytes>> shapes() {
    std::vector<std::pair<std::string, Bytes>> out;
    {
        DocumentBuilder d;
        d.stream().text("Dear Sir").bytes({code::paragraphEnd}).text("Yours").runs(3, {{4, 2}, {5, 19}});
        d.stream().text("P.S.").bytes({code::tab, 'x', code::paragraphEnd});
        out.push_back({"two_streams", d.build()});
    }
    {
        DocumentBuilder d;
        Bytes ruler = {code::formatLine, '2', ' ', ' ',       code::tab,         ' ',
                       code::tab,        ' ', ' ', code::tab, code::paragraphEnd};
        Bytes text = concat(ruler, {'A', code::tab, 'B', code::decimalTab, '1', '.', '5', code::decimalTab, '2',
                                    code::paragraphEnd, code::indent, 'C', code::center, code::special, 31});
        d.stream().bytes(text).runs(2, {{3, 4}, {6, 21}, {2, 0}});
        out.push_back({"codes", d.build()});
    }
    {
        DocumentBuilder d;
        d.stream().blocks({1, 3}).padTextTo(1021).runs(5);
        out.push_back({"split_marker", d.build()});
    }
    {
        DocumentBuilder d;
        d.stream().blocks({2, 1}).padTextTo(1500).bytes({code::paragraphEnd}).link(1, 2);
        out.push_back({"cycle", d.build()});
    }
    {
        // A decimal tab as a block's last content byte; the text goes on by its link.
        Bytes text(1024, 'y');
        text[1020] = code::decimalTab;
        text[1021] = code::decimalTab;
        text[1022] = 'z';
        text[1023] = code::paragraphEnd;
        DocumentBuilder d;
        d.stream().blocks({1, 3}).bytes(text);
        d.pokeBytes(2 * iwpkit::blockBytes, {code::decimalTab, code::tab, code::decimalTab, code::paragraphEnd});
        out.push_back({"decimal_tab_across_block_end", d.build()});
    }
    {
        // The last block holds no 0x1F: the table lies in the block before it.
        DocumentBuilder d;
        d.stream().blocks({1, 2}).text("abc").bytes({code::paragraphEnd}).tableBytes({5, 0xFF});
        d.pokeBytes(2 * iwpkit::blockBytes, Bytes(1022, 'q'));
        d.truncate(4 * iwpkit::blockBytes);
        out.push_back({"no_marker_in_last_block", d.build()});
    }
    out.push_back({"crossing_table", iwptext::crossingTableDocument(450)});
    out.push_back({"long_table", iwptext::selfLinkedLongTableDocument(2150)});
    for (uint32_t seed = 1; seed <= 12; ++seed)
        out.push_back({std::string("generated_").append(std::to_string(seed)), iwptext::generateDocument(seed).file});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fuzz_seeds OUT\n");
        return 2;
    }
    const fs::path out = argv[1];
    for (const char* t : {"conversion", "save_area", "io_faults", "host_side", "renderers"})
        fs::create_directories(out / t);

    auto files = shapes();
    const fs::path examples = IWP_EXAMPLES_DIR;
    for (const char* example : {"two_streams", "damaged", "letter", "memo"})
        files.insert(files.begin(), {example, readFile(examples / (std::string(example) + ".iwp"))});

    // Plan bytes: buffer and I/O path; breaks (1: stop at every paragraph); resume.
    const Bytes plans[] = {{2, 0, 0}, {0, 1, 0x13}, {1, 1, 0x60}, {4, 0, 0x02}, {0x0B, 1, 0x11}, {5, 0, 0}};
    int n = 0;
    for (const auto& [name, file] : files) {
        const Bytes& plan = plans[n++ % std::size(plans)];
        writeFile(out / "conversion" / name, concat(concat(plan, {0}), file));
        Bytes area(36, 0);
        writeFile(out / "save_area" / name, concat(concat(concat(plan, {0x01}), area), file));
        writeFile(out / "io_faults" / name, concat(concat(plan, {0x25, 7, 3, 2}), file));
        writeFile(out / "host_side" / name, file);
    }
    // Generated well-formed documents, resumed in a fresh instance before every read.
    for (uint8_t seed = 1; seed <= 6; ++seed)
        writeFile(out / "conversion" / ("resume_generated_" + std::to_string(seed)), {2, 1, 0x60, 0xF0, seed, 0});
    writeFile(out / "host_side" / "memo.trace", readFile(examples / "memo.trace"));
    // The renderers' choice byte: the format (by its place in the list) and, with 0x80,
    // cp437. The example in every format and both charsets, the shapes in turn.
    for (uint8_t format = 0; format < 6; ++format)
        for (uint8_t charset : {0x00, 0x80})
            writeFile(out / "renderers" / ("memo_" + std::to_string(format) + (charset ? "_cp437" : "_latin1")),
                      concat({static_cast<uint8_t>(format | charset), 0}, files.front().second));
    for (size_t k = 1; k < files.size(); ++k)
        writeFile(out / "renderers" / files[k].first,
                  concat({static_cast<uint8_t>(k % 6 | (k % 2 ? 0x80 : 0)), 0}, files[k].second));
    std::printf("%d files in %s\n", n, out.string().c_str());
    return 0;
}
