// Writes examples/memo.iwp: a short two-stream memorandum in Wang IWP layout, with a
// format line, centring, an indented paragraph, tabs and decimal tabs, character
// attributes and a text that runs across a block end. The file is committed; a test
// checks that this program still writes it byte for byte.
//
//   make_memo OUTPUT
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Builds a four-block file image in memory and writes it to the given path in one go. Each memo
// page collects its bytes in a stream, tagged with attribute codes; the stream is then flattened
// into text, end marker and run table, and laid over a chain of blocks. Nothing but the output
// path comes from outside, so the same bytes result each time, which the byte-for-byte check
// relies on.
constexpr int blockSize = 1024;
// The last two bytes of a block, at 1022 and 1023, hold the link word, so content must stop before
// them.
constexpr int blockContent = 1022;

enum : uint8_t {
    centre = 129,
    tab = 130,
    paragraphEnd = 131,
    indent = 132,
    decimalTab = 133,
    formatLine = 134,
};

enum : uint8_t { plain = 0, attrCode1 = 1, attrCode3 = 3, attrCode18 = 18 };

struct Segment {
    std::vector<uint8_t> bytes;
    uint8_t attr;
};

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Neighbouring segments always differ in attribute, because add extends the last segment when the
// attribute is the same. Attribute changes in the text are therefore exactly the segment borders
// that runTable works from.
class Stream {
public:
    Stream& text(const std::string& s, uint8_t attr = plain) { return add(bytesOf(s), attr); }
    Stream& code(uint8_t c, uint8_t attr = plain) { return add({c}, attr); }
    Stream& add(std::vector<uint8_t> b, uint8_t attr) {
        if (!segments.empty() && segments.back().attr == attr)
            segments.back().bytes.insert(segments.back().bytes.end(), b.begin(), b.end());
        else segments.push_back({std::move(b), attr});
        return *this;
    }

    std::vector<uint8_t> textBytes() const {
        std::vector<uint8_t> out;
        for (const Segment& s : segments) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
        return out;
    }

    // The run table, in file order. The first run of the text is the table's last pair,
    // with attribute 0xFF, and covers `count` bytes; every later run covers count + 1.
    // A stream after the first begins with the 0x1F of the change of stream, which its
    // first run counts too.
    std::vector<uint8_t> runTable(bool firstStream) const {
        struct Run {
            int length;
            uint8_t attr;
        };
        // At least one run is needed, since runs[0] is read unconditionally below; a stream
        // without text must not get here.
        std::vector<Run> runs;
        for (const Segment& s : segments) {
            int left = static_cast<int>(s.bytes.size());
            // A count has to fit in one byte, so long segments are split at 200, which leaves room
            // for the extra 1 of a later stream's first run. On page one the 345 plain bytes
            // between the subject and the "Box" heading become runs of 200 and 145, stored as
            // counts 199 and 144, with 144 earlier in the table.
            while (left > 0) {
                int take = left > 200 ? 200 : left;
                runs.push_back({take, s.attr});
                left -= take;
            }
        }
        std::vector<uint8_t> table;
        // Walks from the last run down to run 1; run 0 is left for the closing pair.
        for (size_t k = runs.size(); k-- > 1;) {
            table.push_back(static_cast<uint8_t>(runs[k].length - 1));
            table.push_back(runs[k].attr);
        }
        // The first run's own attribute is not written, so a stream has to open with plain bytes,
        // as both pages do. Page one opens with 63 ruler bytes and the centre code, giving 64;
        // page two has only the centre code, giving 1 + 1 = 2.
        table.push_back(static_cast<uint8_t>(runs[0].length + (firstStream ? 0 : 1)));
        table.push_back(0xFF);
        return table;
    }

    std::vector<Segment> segments;
};

// Low byte first, whatever the byte order of the machine that runs this.
void putWord(std::vector<uint8_t>& file, size_t at, uint16_t v) {
    file[at] = static_cast<uint8_t>(v & 0xFF);
    file[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Lays `bytes` over the content of the chain's blocks and links them.
void layChain(std::vector<uint8_t>& file, const std::vector<int>& chain, const std::vector<uint8_t>& bytes) {
    // Runs on across the blocks, so the text, marker or table may be split at any block end. Bytes
    // beyond the chain's capacity, 1022 per block, would be dropped silently, so the chain must be
    // long enough.
    size_t k = 0;
    for (size_t b = 0; b < chain.size(); ++b) {
        size_t base = static_cast<size_t>(chain[b]) * blockSize;
        for (int at = 0; at < blockContent && k < bytes.size(); ++at) file[base + at] = bytes[k++];
        // For the chain 1, 3 this puts 3 at offset 2046 and the end value 0xFFFF at 4094.
        putWord(file, base + blockContent, b + 1 < chain.size() ? static_cast<uint16_t>(chain[b + 1]) : 0xFFFF);
    }
}

std::vector<uint8_t> streamBytes(const Stream& s, bool firstStream) {
    std::vector<uint8_t> out = s.textBytes();
    // The table must follow the marker directly, because a reader finds it there. No run counts
    // the two marker bytes.
    out.push_back(0x1F);
    out.push_back(0xFF);
    std::vector<uint8_t> table = s.runTable(firstStream);
    out.insert(out.end(), table.begin(), table.end());
    return out;
}

Stream memoPageOne() {
    Stream s;
    std::vector<uint8_t> ruler = {formatLine, '1'};
    for (int column = 1; column <= 60; ++column)
        ruler.push_back(column == 12 || column == 36 || column == 48 ? uint8_t{tab} : uint8_t{' '});
    ruler.push_back(paragraphEnd);
    s.add(ruler, plain);
    // Codes default to plain, so the title's run covers its ten letters only and the paragraph end
    // starts a new run.
    s.code(centre).text("MEMORANDUM", attrCode18).code(paragraphEnd);
    s.code(paragraphEnd);
    s.text("To:").code(tab).text("Records Office").code(paragraphEnd);
    s.text("From:").code(tab).text("Archive Services").code(paragraphEnd);
    s.text("Subject:").code(tab).text("Transfer of the 1987 correspondence", attrCode1).code(paragraphEnd);
    s.code(paragraphEnd);
    s.code(indent).text(
        "The boxes listed below were received from the branch offices and are now held in the "
        "archive store. Each box keeps the order in which its files were sent, and each file "
        "keeps its original folder. Where a folder had come apart, its papers were placed in a "
        "new folder with the old label copied onto it. Nothing has been removed or renumbered.");
    s.code(paragraphEnd);
    s.code(paragraphEnd);
    s.text("Box", attrCode3)
        .code(tab)
        .text("Files", attrCode3)
        .code(tab)
        .text("Shelf", attrCode3)
        .code(tab)
        .text("Cost", attrCode3)
        .code(paragraphEnd);
    const char* rows[][4] = {
        {"A-101", "42", "3", "18.50"},
        {"A-102", "37", "3", "7.25"},
        {"B-201", "58", "4", "112.00"},
        {"B-202", "12", "4", "0.75"},
    };
    for (auto& row : rows) {
        s.text(row[0]).code(tab).text(row[1]).code(tab).text(row[2]).code(decimalTab).text(row[3]).code(paragraphEnd);
    }
    s.code(paragraphEnd);
    s.text(
        "Requests to see a file go to the reading room desk. Files are brought up within two "
        "working days; files marked as fragile are shown only under supervision and may not be "
        "copied. Please quote the box and file number with every request, and return each file "
        "to the desk in the order in which it was issued. The reading room is open from nine "
        "until five on weekdays, and until one on Saturdays. Staff can advise on the condition "
        "of the older folders before they are handled, and can arrange for copies of papers that "
        "are in good condition to be made on the premises at the usual rate.");
    s.code(paragraphEnd);
    return s;
}

Stream memoPageTwo() {
    Stream s;
    s.code(centre).text("Schedule of boxes", attrCode18).code(paragraphEnd);
    s.code(paragraphEnd);
    s.text("The schedule is kept with the transfer file and is updated at each review.").code(paragraphEnd);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_memo OUTPUT\n", stderr);
        return 2;
    }
    // Block 0: header. Stream 1 over blocks 1 and 3, stream 2 in block 2.
    std::vector<uint8_t> file(4 * blockSize, 0);
    putWord(file, 256, 1);
    putWord(file, 260, 1);
    putWord(file, 262, 0);
    putWord(file, 266, 2);
    putWord(file, 268, 0xFFFF);
    putWord(file, blockContent, 0xFFFF);
    // The chain skips block 2, so a reader has to follow the link word to reach the rest of this
    // text. The flag must be true for this stream alone, as it decides whether the first run
    // counts a leading 0x1F.
    layChain(file, {1, 3}, streamBytes(memoPageOne(), true));
    layChain(file, {2}, streamBytes(memoPageTwo(), false));

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // The close comes first in the condition so that it happens even after a short write, and so
    // that an error in flushing buffered data also counts as failure.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
