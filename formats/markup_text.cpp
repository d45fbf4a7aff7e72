#include "formats/markup_text.h"

#include "formats/charset.h"

namespace iwphost {

char32_t markupSafeCodePoint(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return replacementCharacter;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF) return replacementCharacter;
    return cp;
}

std::string markupSafeText(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const size_t bad = invalidUtf8At(text);
        std::string_view valid = text.substr(0, bad == std::string_view::npos ? text.size() : bad);
        for (size_t k = 0; k < valid.size(); ++k) {
            const auto c = static_cast<unsigned char>(valid[k]);
            const bool c1 = c == 0xC2 && k + 1 < valid.size() && static_cast<unsigned char>(valid[k + 1]) <= 0x9F;
            if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || c1) {
                appendUtf8(out, replacementCharacter);
                k += c1 ? 1 : 0;
            } else {
                out += valid[k];
            }
        }
        text.remove_prefix(valid.size());
        if (!text.empty()) {
            appendUtf8(out, replacementCharacter);
            text.remove_prefix(1);
        }
    }
    return out;
}

}  // namespace iwphost
