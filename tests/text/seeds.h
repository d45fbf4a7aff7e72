// The seeds a property test runs over generated documents: 1..count, where count is
// taken from the environment variable countVariable (defaultCount when unset), or the
// one seed in oneVariable when that is set.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace iwptext {

inline std::vector<uint32_t> seedsFromEnvironment(const char* oneVariable, const char* countVariable,
                                                  uint32_t defaultCount) {
    if (const char* one = std::getenv(oneVariable)) return {static_cast<uint32_t>(std::stoul(one))};
    uint32_t n = defaultCount;
    if (const char* count = std::getenv(countVariable)) n = static_cast<uint32_t>(std::stoul(count));
    std::vector<uint32_t> seeds;
    for (uint32_t s = 1; s <= n; ++s) seeds.push_back(s);
    return seeds;
}

// Every third document is read with a buffer of one block, so that the look-ahead, the
// re-read of the format line and the reload of run windows meet buffer ends too.
inline std::optional<uint32_t> bufferKbForSeed(uint32_t seed) {
    return seed % 3 == 0 ? std::optional<uint32_t>(1) : std::nullopt;
}

}  // namespace iwptext
