// Text made safe for the markup formats (XML, HTML): the characters and the metadata of
// a document go out as valid UTF-8 without the control characters that XML 1.0 refuses.
#pragma once

#include <string>
#include <string_view>

namespace iwphost {

inline constexpr char32_t replacementCharacter = 0xFFFD;

// The code point itself when XML 1.0 and HTML take it in text; U+FFFD for a control
// character (below U+0020, U+007F to U+009F), a surrogate, a noncharacter U+FFFE or
// U+FFFF, or a value past U+10FFFF.
char32_t markupSafeCodePoint(char32_t cp);

// Metadata text (a file name in a legacy encoding, a warning) with its readable part kept
// and U+FFFD for every byte that is not UTF-8 and every control character but the line
// break and the tab.
std::string markupSafeText(std::string_view text);

}  // namespace iwphost
