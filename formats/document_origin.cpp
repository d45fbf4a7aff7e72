/*
 * Gathers the source name, program version, warnings and optional date that describe an output,
 * with the truncation warning ahead of the damage ones.
 */
#include "formats/document_origin.h"

#include <cerrno>
#include <cstdlib>

namespace iwphost {

DocumentOrigin conversionOrigin(std::string sourceName, const std::string& truncated,
                                const std::vector<std::string>& problems) {
    DocumentOrigin origin{.sourceName = std::move(sourceName),
                          .generator = std::string("iwpconv ") + IWP_VERSION,
                          .warnings = {},
                          .date = sourceDateEpoch()};
    if (!truncated.empty()) origin.warnings.push_back("truncated: " + truncated);
    for (const std::string& problem : problems) origin.warnings.push_back("damaged: " + problem);
    return origin;
}

std::optional<int64_t> sourceDateEpoch() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    // strtoll sets errno only on failure, so a stale value would reject a good date.
    errno = 0;
    const long long seconds = std::strtoll(text, &end, 10);
    // "12x" parses as 12 but stops at the x, so it counts as no date.
    if (errno != 0 || *end != '\0' || seconds < 0) return std::nullopt;
    return static_cast<int64_t>(seconds);
}

}  // namespace iwphost
