#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace iwphost {

// Where an output came from, for the formats that have a place to say it: the HTML
// title, the ODF metadata. Nothing in it changes from one run to the next unless `date`
// is given, so the same input gives the same bytes.
struct DocumentOrigin {
    std::string sourceName;             // the input's file name, without its folders
    std::string generator;              // the program and its version: "iwpconv 0.1.0"
    std::vector<std::string> warnings;  // what is wrong with a damaged document
    std::optional<int64_t> date;        // seconds since 1970, UTC (SOURCE_DATE_EPOCH)
};

// The origin of a conversion by this converter, whichever program runs it (iwpconv, the
// viewer, the Python package), so that the same input gives the same bytes from each:
// the source's name, "iwpconv" and its version, the warnings of a document cut short
// (`truncated`, what its header lists past the end, or empty) and of a damaged one (the
// problems of its description), and the date that SOURCE_DATE_EPOCH gives, if any.
DocumentOrigin conversionOrigin(std::string sourceName, const std::string& truncated,
                                const std::vector<std::string>& problems);

// SOURCE_DATE_EPOCH, when it holds a whole number of seconds from 0 on.
std::optional<int64_t> sourceDateEpoch();

}  // namespace iwphost
