#include "tests/kit/document_generator.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <sstream>

#include "tests/kit/document_builder.h"

namespace iwptext {

namespace {

using iwpkit::contentBytes;

constexpr uint8_t unitSeparator = 0x1F;
constexpr uint8_t lastPairAttr = 0xFF;

class Dice {
public:
    explicit Dice(uint32_t seed) : rng_(seed) {}
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool percent(int p) { return between(0, 99) < p; }
    template <typename T>
    T oneOf(const std::vector<T>& v) {
        return v[static_cast<size_t>(between(0, static_cast<int>(v.size()) - 1))];
    }
    std::mt19937& engine() { return rng_; }

private:
    std::mt19937 rng_;
};

uint8_t characterByte(Dice& d) {
    // 33..128, 135, 139..170, 172..255: bytes that go to the host as they are.
    for (;;) {
        int b = d.between(33, 255);
        if (b <= 128 || b == 135 || (b >= 139 && b <= 170) || b >= 172) return static_cast<uint8_t>(b);
    }
}

void appendFormatLine(Dice& d, std::vector<uint8_t>& text, bool* longRuler) {
    text.push_back(134);
    static const std::vector<uint8_t> spacingCodes = {48, 49, 50, 51, 72, 81, 87, 65, 130, 32, 131};
    uint8_t first = d.oneOf(spacingCodes);
    text.push_back(first);
    if (first == 131) return;  // the line ends at once
    if (d.percent(3)) {
        // More than 200 tab marks: the reader stops after the 200th, the rest is text.
        for (int k = 0; k < 203; ++k) text.push_back(d.percent(80) ? 130 : 32);
        *longRuler = true;
    } else {
        int n = d.between(0, 40);
        for (int k = 0; k < n; ++k) {
            int r = d.between(0, 99);
            text.push_back(r < 60 ? 32 : r < 85 ? 130 : static_cast<uint8_t>(d.between('a', 'z')));
        }
    }
    text.push_back(131);
}

std::vector<uint8_t> generateText(Dice& d, size_t length, bool* formatLineAcrossBlockEnd, bool* longRuler) {
    std::vector<uint8_t> text;
    while (text.size() < length) {
        // Now and then a format line just before a block end, so that it runs across it.
        size_t inBlock = text.size() % contentBytes;
        if (inBlock > 1008 && d.percent(25)) {
            size_t before = text.size();
            appendFormatLine(d, text, longRuler);
            if (before / contentBytes != (text.size() - 1) / contentBytes) *formatLineAcrossBlockEnd = true;
            continue;
        }
        int r = d.between(0, 999);
        if (r < 560) text.push_back(characterByte(d));
        else if (r < 660) text.push_back(d.oneOf(std::vector<uint8_t>{32, 32, 136, 137, 138}));
        else if (r < 690) text.push_back(static_cast<uint8_t>(d.between(0, 30)));
        else if (r < 740) text.push_back(d.percent(70) ? 131 : unitSeparator);
        else if (r < 800) text.push_back(130);
        else if (r < 840) text.push_back(132);
        else if (r < 880) text.push_back(133);
        else if (r < 905) text.push_back(129);
        else if (r < 915) text.push_back(171);
        else if (r < 940) {
            size_t before = text.size();
            appendFormatLine(d, text, longRuler);
            if (before / contentBytes != (text.size() - 1) / contentBytes) *formatLineAcrossBlockEnd = true;
        } else text.push_back(characterByte(d));
    }
    return text;
}

uint8_t attributeCode(Dice& d) {
    if (d.percent(75)) {
        static const std::vector<uint8_t> meaningful = {0, 1, 2, 3, 4, 5, 6, 7, 8, 18, 19, 20, 21, 22, 23, 24, 25, 26};
        return d.oneOf(meaningful);
    }
    for (;;) {
        int c = d.between(9, 254);
        if (c != unitSeparator) return static_cast<uint8_t>(c);
    }
}

struct StreamPlan {
    std::vector<uint8_t> text;
    uint8_t firstRunCount = 0;
    std::vector<uint8_t> table;  // as stored after the marker, with the 0x1F 0x00 guard when crossing
    size_t pairs = 0;
    size_t blocks = 0;
    bool crossing = false;
    bool openFormatLine = false;  // the text ends inside a format line
};

StreamPlan planStream(Dice& d, bool last, bool afterOpenFormatLine, DocumentFeatures& f) {
    StreamPlan p;
    size_t length;
    int shape = d.between(0, 99);
    if (shape < 15) length = static_cast<size_t>(d.between(0, 60));
    else if (shape < 60) length = static_cast<size_t>(d.between(60, 1000));
    else length = static_cast<size_t>(d.between(1000, 2900));
    bool acrossBlockEnd = false;
    p.text = generateText(d, length, &acrossBlockEnd, &f.longRuler);
    if (!last && acrossBlockEnd) f.formatLineAcrossBlockEnd = true;

    // The format line left open by the stream before ends in this one.
    if (afterOpenFormatLine && std::find(p.text.begin(), p.text.end(), 131) == p.text.end()) p.text.push_back(131);

    // Now and then end the text right at a block end, so that the marker is split or
    // stands at the block's last two bytes.
    if (d.percent(15)) {
        size_t end = (p.text.size() / contentBytes + 1) * contentBytes - static_cast<size_t>(d.between(1, 3));
        while (p.text.size() < end) p.text.push_back(characterByte(d));
    }
    if (!last && d.percent(10)) {
        p.text.push_back(134);
        p.text.push_back(d.oneOf(std::vector<uint8_t>{48, 49, 50, 130, 32, 'x'}));
        for (int k = d.between(0, 12); k > 0; --k) p.text.push_back(d.oneOf(std::vector<uint8_t>{32, 32, 130, 'y'}));
        p.openFormatLine = true;
        f.formatLineAcrossStreams = true;
    }

    const size_t m = p.text.size();
    const size_t markerBlock = m / contentBytes;
    // Bytes 31 in the marker's block would stop the table search early.
    for (size_t i = markerBlock * contentBytes; i < m; ++i)
        if (p.text[i] == unitSeparator) p.text[i] = 131;
    for (size_t i = 0; i + 1 < m; ++i)
        if (p.text[i] == unitSeparator && p.text[i + 1] == 0xFF) p.text[i + 1] = 0xFE;
    if (markerBlock * contentBytes + contentBytes - 1 == m) f.splitEndMarker = true;

    // Pairs: the table ends in the marker's block or in the one after it.
    const size_t maxPairs = ((markerBlock + 2) * contentBytes - m - 4) / 2;
    int shapeT = d.between(0, 99);
    size_t pairs;
    if (shapeT < 40) pairs = static_cast<size_t>(d.between(1, 30));
    else if (shapeT < 65) pairs = static_cast<size_t>(d.between(30, 100));
    else pairs = static_cast<size_t>(d.between(100, static_cast<int>(maxPairs)));
    pairs = std::min(pairs, maxPairs);
    p.pairs = pairs;

    // Runs in text order; counts sized so that the text uses up about the whole table.
    const int average = static_cast<int>(std::max<size_t>(1, m / pairs));
    std::vector<iwpkit::RunPair> runs;  // text order, first run first
    for (size_t k = 0; k < pairs; ++k) {
        int count;
        do count = d.between(0, std::min(2 * average, 254));
        while (count == unitSeparator);
        runs.push_back({static_cast<uint8_t>(count), k == 0 ? lastPairAttr : attributeCode(d)});
    }
    p.firstRunCount = runs.front().count;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        p.table.push_back(it->count);
        p.table.push_back(it->attr);
    }
    const size_t tableEnd = m + 2 + p.table.size();
    if (tableEnd <= (markerBlock + 1) * contentBytes) {
        p.blocks = markerBlock + 1;
    } else {
        p.crossing = true;
        p.table.push_back(unitSeparator);
        p.table.push_back(0x00);
        p.blocks = markerBlock + 2;
        f.tableFromBlockBeforeLast = true;
        // The first pair of window w starts at table byte 200 w; a window spans the
        // block end when the end falls inside it and it is not the last one.
        const size_t crossAt = (markerBlock + 1) * contentBytes - (m + 2);
        if (pairs > 100 && crossAt / 200 < (pairs - 1) / 100) f.windowAcrossBlockEnd = true;
    }
    if (pairs > 100) f.multiWindowTable = true;
    return p;
}

}  // namespace

GeneratedDocument generateDocument(uint32_t seed) {
    Dice d(seed);
    GeneratedDocument g;
    const int streamCount = d.percent(30) ? 1 : d.between(2, 4);
    g.features.severalStreams = streamCount > 1;

    std::vector<StreamPlan> plans;
    size_t blocks = 0;
    for (int s = 0; s < streamCount; ++s) {
        const bool afterOpen = !plans.empty() && plans.back().openFormatLine;
        plans.push_back(planStream(d, s + 1 == streamCount, afterOpen, g.features));
        blocks += plans.back().blocks;
    }
    const size_t spare = static_cast<size_t>(d.between(0, 2));
    std::vector<int16_t> numbers(blocks + spare);
    std::iota(numbers.begin(), numbers.end(), int16_t{1});
    std::shuffle(numbers.begin(), numbers.end(), d.engine());

    iwpkit::DocumentBuilder doc;
    std::ostringstream summary;
    summary << "seed " << seed << ":";
    size_t next = 0;
    for (const StreamPlan& p : plans) {
        std::vector<int16_t> chain(numbers.begin() + static_cast<std::ptrdiff_t>(next),
                                   numbers.begin() + static_cast<std::ptrdiff_t>(next + p.blocks));
        next += p.blocks;
        if (!std::is_sorted(chain.begin(), chain.end())) g.features.shuffledChain = true;
        doc.stream().bytes(p.text).blocks(chain).tableBytes(p.table);
        g.tablePairs.push_back(p.pairs);
        g.firstRunCounts.push_back(p.firstRunCount);
        summary << " [chain";
        for (int16_t b : chain) summary << ' ' << b;
        summary << "; text " << p.text.size() << "; " << p.pairs << " pairs" << (p.crossing ? ", crossing" : "") << "]";
    }
    // Spare blocks hold junk; only the straight reads of the look-ahead may meet it.
    for (; next < numbers.size(); ++next) {
        std::vector<uint8_t> junk(iwpkit::blockBytes);
        for (uint8_t& b : junk) b = static_cast<uint8_t>(d.between(0, 255));
        doc.pokeBytes(static_cast<uint32_t>(numbers[next]) * iwpkit::blockBytes, junk);
    }
    g.file = doc.build();
    g.summary = summary.str();
    return g;
}

}  // namespace iwptext

namespace iwptext {

std::vector<uint8_t> letterParagraphs(size_t length, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> text;
    while (text.size() < length) {
        uint32_t r = rng() % 100;
        text.push_back(r < 7 ? 131 : r < 10 ? 130 : static_cast<uint8_t>('A' + rng() % 26));
    }
    return text;
}

std::vector<uint8_t> runTableBytes(size_t pairs, int maxCount, uint32_t seed) {
    static const uint8_t codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 18, 19, 20, 21, 22, 23, 24, 25, 26};
    std::mt19937 rng(seed);
    std::vector<uint8_t> raw;
    for (size_t k = 0; k + 1 < pairs; ++k) {
        raw.push_back(static_cast<uint8_t>(rng() % static_cast<uint32_t>(maxCount + 1)));
        raw.push_back(codes[rng() % sizeof codes]);
    }
    raw.push_back(3);
    raw.push_back(lastPairAttr);
    return raw;
}

std::vector<uint8_t> crossingTableDocument(size_t pairs) {
    std::vector<uint8_t> table = runTableBytes(pairs, 3, 12);
    table.insert(table.end(), {unitSeparator, 0x00});
    iwpkit::DocumentBuilder doc;
    doc.stream().bytes(letterParagraphs(1400, 11)).blocks({3, 1, 5}).tableBytes(table);
    return doc.build();
}

std::vector<uint8_t> selfLinkedLongTableDocument(size_t pairs) {
    std::vector<uint8_t> text = letterParagraphs(900, 7);
    std::vector<uint8_t> table = runTableBytes(pairs, 1, 8);
    // The table bytes that fit before block 1's link word; the word's bytes (1, 0) are
    // read as the next two table bytes.
    const size_t beforeLink = contentBytes - (text.size() + 2);
    table[beforeLink] = 0x01;
    table[beforeLink + 1] = 0x00;
    iwpkit::DocumentBuilder doc;
    doc.stream().bytes(text).blocks({1}).link(0, 1).tableBytes(
        {table.begin(), table.begin() + static_cast<std::ptrdiff_t>(beforeLink)});
    std::vector<uint8_t> rest(table.begin() + static_cast<std::ptrdiff_t>(beforeLink + 2), table.end());
    doc.pokeBytes(2 * iwpkit::blockBytes, rest);
    return doc.build();
}

}  // namespace iwptext
