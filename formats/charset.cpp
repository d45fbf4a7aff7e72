// Byte-to-Unicode tables for the characters 128 to 255 of a Wang IWP text.
#include "formats/charset.h"

namespace iwphost {

namespace {

// clang-format off
constexpr std::array<char32_t, 128> cp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

constexpr Charset makeLatin1() {
    Charset c{"latin1", {}};
    // Latin-1 is the first 256 code points of Unicode, so each byte is its own code point, with
    // 0x80 to 0x9F landing on control characters.
    for (char32_t b = 0; b < 256; ++b) c.codePoints[b] = b;
    return c;
}

constexpr Charset makeCp437() {
    Charset c{"cp437", {}};
    for (char32_t b = 0; b < 128; ++b) c.codePoints[b] = b;
    // The high table starts at byte 128, so its index is the byte less 128: byte 0x80 takes entry
    // 0, U+00C7.
    for (size_t b = 0; b < 128; ++b) c.codePoints[128 + b] = cp437High[b];
    return c;
}

// Built at compile time and kept for the whole run, so the pointers and names handed out below
// stay valid. The order here is the order in which the names are listed.
constexpr Charset charsets[] = {makeCp437(), makeLatin1()};

}  // namespace

std::vector<std::string_view> charsetNames() {
    std::vector<std::string_view> names;
    for (const Charset& c : charsets) names.push_back(c.name);
    return names;
}

// The match is exact, case included. The result points into the static table, so the caller must
// not free it.
Result<const Charset*> charsetNamed(std::string_view name) {
    for (const Charset& c : charsets)
        if (c.name == name) return &c;
    std::string known;
    for (std::string_view n : charsetNames()) known += (known.empty() ? "" : ", ") + std::string(n);
    return Error{"unknown charset '" + std::string(name) + "' (known: " + known + ")"};
}

EncodedChar encodeUtf8(char32_t cp) {
    std::string utf8;
    appendUtf8(utf8, cp);
    EncodedChar e{{0, 0, 0, 0}, static_cast<uint8_t>(utf8.size())};
    // appendUtf8 writes one to four bytes for whatever it is given, so this cannot run past the
    // array.
    for (size_t k = 0; k < utf8.size(); ++k) e.bytes[k] = utf8[k];
    return e;
}

EncodedTable encodedTable(const Charset& charset, char32_t (*map)(char32_t)) {
    EncodedTable table{};
    for (size_t b = 0; b < table.size(); ++b)
        table[b] = encodeUtf8(map != nullptr ? map(charset.codePoints[b]) : charset.codePoints[b]);
    return table;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Replaced before the length is chosen, so the branches below see only encodable values;
    // U+FFFD itself takes the three-byte form.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The offset returned is that of the sequence's first byte, even when a later byte is the bad one.
size_t invalidUtf8At(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length; 0 marks a stray continuation byte or a value
        // from 0xF8 up.
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // A cut sequence must be caught here, before the loop reads its continuation bytes.
        if (n == 0 || i + n > s.size()) return i;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes.
        uint32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c >> 6) != 2) return i;
            cp = (cp << 6) | (c & 0x3F);
        }
        // C0 80 decodes to 0, which fits in one byte, so it is refused. Lead bytes F5 to F7 pass
        // the length test and fail on the upper limit.
        const bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
        i += n;
    }
    return std::string_view::npos;
}

}  // namespace iwphost
