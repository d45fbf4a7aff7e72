// The inputs of a run: files named as arguments or in --files-from lists, and with -r
// every regular file below the folders named; each with its place below -d.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/result.h"

namespace iwpconv {

namespace fs = std::filesystem;
struct Options;

struct Input {
    fs::path path;
    fs::path relative;  // its place below the output directory, without the new extension
};

// A folder, or an entry of one, that the walk of a tree could not read: what it held is
// missing from the inputs, and the run says so and fails.
struct Unreadable {
    fs::path path;
    fs::path relative;  // below the tree, as an input's
    std::string reason;
};

struct Gathered {
    std::vector<Input> inputs;
    std::vector<Unreadable> unreadable;
    bool failed = false;
};

// Every input the arguments and the lists name, in order; a list that cannot be read is
// a usage error.
Gathered gatherInputs(const Options& o);

}  // namespace iwpconv
