// What one conversion came to, for the totals and for the manifest.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace iwpconv {

// skipped: the output was there already, and kept.
enum class Outcome { converted, damaged, failed, skipped, doneBefore };

// What one conversion found, for the manifest.
struct Detail {
    std::string error;
    std::vector<std::string> warnings;
    bool inPlace = false;  // written as a stream (a FIFO, a device), not as a file
    bool changed = false;  // the input changed while it was read
    size_t streams = 0;
    size_t characters = 0;
};

}  // namespace iwpconv
