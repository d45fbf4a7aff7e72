#include "host/quoted_name.h"

#include <cstdint>

namespace iwphost {

namespace {

// The length of the UTF-8 sequence of a printable character at s[at], or 0 where the
// bytes are not one (a bad or cut sequence, an overlong form, a surrogate, a code point
// past U+10FFFF) or the character is a control (C0, DEL, C1).
size_t printableAt(std::string_view s, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[at + k]); };
    const uint8_t c = byte(0);
    if (c < 0x80) return c >= 0x20 && c != 0x7F ? 1 : 0;
    size_t size = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        size = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        size = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        size = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    if (at + size > s.size()) return 0;
    for (size_t k = 1; k < size; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    const bool overlong = (size == 3 && cp < 0x800) || (size == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F)) return 0;
    return size;
}

// Characters the shell gives a meaning, which a name must be quoted to keep.
bool isShellSpecial(char c, size_t at, size_t nameSize) {
    // clang-format off
    switch (c) {
        case ' ': case '!': case '"': case '$': case '&': case '\'': case '(': case ')': case '*': case ';':
        case '<': case '=': case '>': case '?': case '[': case '\\': case '^': case '`': case '|': case ':':
            return true;
        case '#': case '~': return at == 0;
        case '{': case '}': return nameSize == 1;
        default: return false;
    }
    // clang-format on
}

void appendEscape(std::string& out, uint8_t c) {
    static constexpr char named[] = "abtnvfr";  // \a to \r, bytes 7 to 13
    out += '\\';
    if (c >= 7 && c <= 13) {
        out += named[c - 7];
        return;
    }
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
}

}  // namespace

std::string quotedName(std::string_view name) {
    if (name.empty()) return "''";
    bool quote = false, escape = false, singleQuote = false, specialInDouble = false;
    for (size_t at = 0; at < name.size();) {
        const size_t size = printableAt(name, at);
        if (size == 0) {
            escape = true;
            at += 1;
            continue;
        }
        const char c = name[at];
        if (size == 1 && isShellSpecial(c, at, name.size())) quote = true;
        if (c == '\'') singleQuote = true;
        if (c == '"' || c == '$' || c == '`' || c == '\\' || c == '!') specialInDouble = true;
        at += size;
    }
    if (!quote && !escape) return std::string(name);
    if (!escape && singleQuote && !specialInDouble) {
        // Appended piece by piece: g++ 12 for 32-bit Windows misreads the chain of
        // operator+ as an overlapping copy (-Wrestrict).
        std::string out = "\"";
        out += name;
        out += '"';
        return out;
    }

    std::string out = "'";
    bool inside = true;  // within '...'
    for (size_t at = 0; at < name.size();) {
        const size_t size = printableAt(name, at);
        if (size == 0) {
            if (inside) out += "'";
            out += "$'";
            for (; at < name.size() && printableAt(name, at) == 0; ++at)
                appendEscape(out, static_cast<uint8_t>(name[at]));
            out += "'";
            inside = false;
            continue;
        }
        if (!inside) {
            out += "'";
            inside = true;
        }
        if (name[at] == '\'') out += "'\\''";
        else out.append(name, at, size);
        at += size;
    }
    if (inside) out += "'";
    return out;
}

}  // namespace iwphost
