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

}  // namespace iwphost
