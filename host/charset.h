// Characters 128 to 255 of a Wang IWP text reach the host unchanged; which characters
// they stand for depends on the machine the document was typed on. A Charset maps every
// byte value to a Unicode code point; bytes below 128 are ASCII in every table.
#pragma once

#include <array>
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
inline constexpr char32_t specialCode171Character = 0x00AD;

// Appends the UTF-8 form of a code point; one outside Unicode, or a surrogate, becomes
// U+FFFD, so no input can produce invalid UTF-8.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace iwphost
