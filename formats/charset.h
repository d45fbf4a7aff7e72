// Characters 128 to 255 of a Wang IWP text reach the host unchanged; which characters
// they stand for depends on the machine the document was typed on. A Charset maps every
// byte value to a Unicode code point; bytes below 128 are ASCII in every table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"

namespace iwphost {

struct Charset {
    std::string_view name;
    std::array<char32_t, 256> codePoints;
};

// The charset of that name ("latin1", "cp437"), or an error that lists the known ones.
Result<const Charset*> charsetNamed(std::string_view name);
std::vector<std::string_view> charsetNames();

// What every output format makes of SOEmitSpecial 6 (text code 171): a soft hyphen, a
// place where a line may break, invisible otherwise.
inline constexpr char32_t specialCode6Character = 0x00AD;

// Appends the UTF-8 form of a code point; one outside Unicode, or a surrogate, becomes
// U+FFFD, so no input can produce invalid UTF-8.
void appendUtf8(std::string& out, char32_t cp);

// Where the bytes stop being UTF-8 (a bad or cut sequence, an overlong form, a surrogate,
// a code point past U+10FFFF), or npos when they are UTF-8 throughout.
size_t invalidUtf8At(std::string_view s);

// The UTF-8 form of one code point, as appendUtf8 writes it, padded with zeros to four
// bytes so that a writer can copy it whole and advance by `size`.
struct EncodedChar {
    std::array<char, 4> bytes;
    uint8_t size;
};
EncodedChar encodeUtf8(char32_t cp);

// The encoded form of every byte value: a writer's per-character work is one lookup.
// `map` turns the charset's code point into the one to write (the identity by default).
using EncodedTable = std::array<EncodedChar, 256>;
EncodedTable encodedTable(const Charset& charset, char32_t (*map)(char32_t) = nullptr);

}  // namespace iwphost
