// Writes the bundled example documents, laid out with the test kit's DocumentBuilder:
//
//   letter.iwp       a business letter: several format lines, centred and indented
//                    paragraphs, tabs and decimal tabs, each character attribute
//   two_streams.iwp  a report and its notes, two text streams, the first over a chain
//                    whose blocks lie out of order in the file
//   damaged.iwp      a letter whose file was cut short: its text runs off the end of the
//                    file, so the end marker and the run table are lost
//
// The files are committed; a test checks that this program still writes them byte for
// byte.
//
//   make_examples DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/kit/document_builder.h"

namespace {

using iwpkit::DocumentBuilder;
using iwpkit::RunPair;
namespace code = iwpkit::code;

// Attribute codes of the run table, by the host attributes they stand for.
enum : uint8_t {
    plain = 0,
    attr4 = 1,       // 4
    attr5 = 2,       // 5
    attr11 = 3,      // 11
    attr10 = 6,      // 10
    attr2 = 18,      // 2
    attr2and4 = 19,  // 2 and 4
    attr2and11 = 21  // 2 and 11
};

// A text with its attribute runs: bytes are appended with the attribute they carry, and
// the run table is made from the changes of attribute.
class AttributedText {
public:
    // later: a stream after the first, whose first run also counts the 0x1F that the
    // change of stream hands in.
    explicit AttributedText(bool later = false) : later_(later) {}

    AttributedText& text(std::string_view s, uint8_t attr = plain) {
        return add(std::vector<uint8_t>(s.begin(), s.end()), attr);
    }
    AttributedText& code(uint8_t c, uint8_t attr = plain) { return add({c}, attr); }
    AttributedText& paragraph() { return code(code::paragraphEnd); }
    // A format line: line-spacing code, then a ruler with tab marks at the given columns.
    AttributedText& formatLine(char spacing, std::initializer_list<int> stops, int width = 70) {
        std::vector<uint8_t> ruler = {code::formatLine, static_cast<uint8_t>(spacing)};
        for (int column = 1; column <= width; ++column) {
            bool stop = false;
            for (int s : stops) stop = stop || s == column;
            ruler.push_back(stop ? code::tab : uint8_t{' '});
        }
        ruler.push_back(code::paragraphEnd);
        return add(ruler, plain);
    }

    AttributedText& add(std::vector<uint8_t> b, uint8_t attr) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        if (!runs_.empty() && runs_.back().attr == attr) runs_.back().length += b.size();
        else runs_.push_back({b.size(), attr});
        return *this;
    }

    void into(iwpkit::StreamBuilder& stream) const {
        // The first run covers its count; every later run its count + 1; no run more than
        // the 255 a count byte holds.
        std::vector<Run> split;
        for (const Run& r : runs_) {
            size_t left = r.length;
            const size_t most = split.empty() ? 255 - (later_ ? 1 : 0) : 256;
            while (left > 0) {
                const size_t take = left < most ? left : most;
                split.push_back({take, r.attr});
                left -= take;
            }
        }
        size_t firstCount = 0;
        std::vector<RunPair> laterRuns;
        size_t k = 0;
        if (!split.empty() && split[0].attr == plain) firstCount = split[k++].length;
        for (; k < split.size(); ++k) laterRuns.push_back({static_cast<uint8_t>(split[k].length - 1), split[k].attr});
        stream.bytes(bytes_).runs(static_cast<uint8_t>(firstCount + (later_ ? 1 : 0)), laterRuns);
    }

private:
    struct Run {
        size_t length;
        uint8_t attr;
    };
    bool later_;
    std::vector<uint8_t> bytes_;
    std::vector<Run> runs_;
};

AttributedText letterText() {
    AttributedText t;
    t.formatLine('1', {40});
    t.code(code::center).text("NORTHERN COUNTIES RECORD SOCIETY", attr2).paragraph();
    t.code(code::center).text("Mill Lane, Hexham", attr10).paragraph();
    t.paragraph();
    t.code(code::tab).text("14 March 1987").paragraph();
    t.paragraph();
    t.text("Dear Mrs Ashworth,").paragraph();
    t.paragraph();
    t.code(code::indent)
        .text("Thank you for your letter of ")
        .text("2 March", attr4)
        .text(" and for the parcel of parish papers that came with it. The papers are now in ")
        .text("the strong room", attr5)
        .text(", and we shall list them before the end of the month.")
        .paragraph();
    t.paragraph();
    t.formatLine('2', {8, 33, 44});
    t.text("Item", attr11)
        .code(code::tab)
        .text("Description", attr11)
        .code(code::tab)
        .text("Folios", attr11)
        .code(code::tab)
        .text("Fee", attr11)
        .paragraph();
    const char* rows[][4] = {
        {"1", "Vestry minutes", "112", "4.50"},
        {"2", "Churchwardens' accounts", "64", "12.75"},
        {"3", "Tithe map (copy)", "1", "0.90"},
    };
    for (auto& row : rows)
        t.text(row[0])
            .code(code::tab)
            .text(row[1])
            .code(code::tab)
            .text(row[2])
            .code(code::decimalTab)
            .text(row[3])
            .paragraph();
    t.formatLine('1', {6, 12});
    t.paragraph();
    t.code(code::indent)
        .code(code::indent)
        .text("Please note that the fees are ")
        .text("provisional", attr2and4)
        .text(" until the papers have been examined, and that ")
        .text("nothing will be charged", attr2and11)
        .text(" for the tithe map.")
        .paragraph();
    t.paragraph();
    t.text("Yours sincerely,").paragraph();
    t.paragraph();
    t.text("J. R. Pemberton", attr2).paragraph();
    t.text("Honorary Archivist").paragraph();
    return t;
}

std::vector<uint8_t> letter() {
    DocumentBuilder doc;
    letterText().into(doc.stream());
    return doc.build();
}

std::vector<uint8_t> twoStreams() {
    AttributedText report;
    report.formatLine('1', {10});
    report.code(code::center).text("Report on the Stores, 1986", attr2).paragraph();
    report.paragraph();
    for (int k = 1; k <= 6; ++k)
        report.code(code::indent)
            .text("Section " + std::to_string(k) +
                  ". The shelving of this bay was checked against the "
                  "register, box by box; every box was found in its place, and the humidity readings were "
                  "within the limits set by the committee.")
            .code(code::special)
            .paragraph();
    report.text("Signed for the committee,").code(code::tab).text("M. Okafor", attr4).paragraph();

    AttributedText notes(true);
    notes.formatLine('H', {20});
    notes.code(code::center).text("Notes", attr2).paragraph();
    notes.text("1.").code(code::tab).text("Readings taken at nine each morning.").paragraph();
    notes.text("2.")
        .code(code::tab)
        .text("Bay 7 awaits new shelving; see the minutes of ")
        .text("4 May", attr5)
        .text(".")
        .paragraph();
    notes.text("3.")
        .code(code::tab)
        .text(
            "Caf\xe9 accounts are kept apart, at \xa3"
            "2 a week.")
        .paragraph();

    DocumentBuilder doc;
    auto& first = doc.stream();
    report.into(first);
    first.blocks({3, 1});
    auto& second = doc.stream();
    notes.into(second);
    second.blocks({2});
    return doc.build();
}

std::vector<uint8_t> damaged() {
    AttributedText t;
    t.formatLine('1', {12});
    t.code(code::center).text("Minutes of the Records Committee", attr2).paragraph();
    t.paragraph();
    for (int k = 1; k <= 12; ++k)
        t.text(std::to_string(k) + ".")
            .code(code::tab)
            .text(
                "The committee considered the transfer list for the year and agreed that the boxes "
                "should go to the new store as soon as the shelving is ready.")
            .paragraph();
    DocumentBuilder doc;
    t.into(doc.stream());
    // The file was cut short in its second block: what was written after goes missing.
    doc.truncate(1024 + 1024 + 600);
    return doc.build();
}

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::FILE* out = std::fopen(path.string().c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_examples DIR\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } files[] = {{"letter.iwp", letter()}, {"two_streams.iwp", twoStreams()}, {"damaged.iwp", damaged()}};
    for (const auto& f : files) {
        if (!writeFile(dir / f.name, f.bytes)) {
            std::perror((dir / f.name).string().c_str());
            return 1;
        }
    }
    return 0;
}
