// Prose for generated documents: a small fixed generator, so that the same seed always
// gives the same bytes, and sentences from a fixed list of words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace iwpbench {

struct Lcg {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

inline constexpr std::string_view proseWords[] = {
    "the",     "records", "office", "holds",     "letters", "and",     "memoranda", "of",     "a",
    "company", "whose",   "word",   "processor", "wrote",   "them",    "in",        "1984",   "each",
    "page",    "carries", "its",    "ruler",     "tabs",    "indents", "archive",   "draft",  "final",
    "copy",    "sent",    "to",     "board",     "on",      "Tuesday", "budget",    "review", "notes",
};

// Words and spaces until the sentence has about `length` bytes, then a full stop.
inline void appendProse(std::string& out, Lcg& rng, size_t length) {
    const size_t start = out.size();
    while (out.size() - start < length) {
        if (out.size() != start) out += ' ';
        out += proseWords[rng.below(std::size(proseWords))];
        if (rng.below(12) == 0) out += ',';
    }
    out += '.';
}

}  // namespace iwpbench
