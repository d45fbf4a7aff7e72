// iwpconv's command line: what it asks for, checked, or a usage error that says why not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/charset.h"
#include "formats/page_font.h"
#include "formats/registry.h"

namespace iwpconv {

namespace fs = std::filesystem;

struct Options {
    bool info = false;
    bool json = false;
    iwphost::Format format = iwphost::Format::text;
    std::optional<std::string> output;
    std::optional<fs::path> outDir;
    bool recursive = false;
    unsigned jobs = 0;
    const iwphost::Charset* charset = nullptr;
    std::optional<uint32_t> bufferKb;
    iwphost::PageFont font;
    std::string soffice;
    unsigned officeTimeout = 120;
    bool force = false;
    bool forceFormat = false;
    bool quiet = false;
    bool verbose = false;
    bool version = false;
    std::string module;
    std::vector<std::string> filesFrom;
    std::vector<std::string> arguments;
    std::string manifest;
    bool resume = false;
    std::string shard;
    uint64_t maxOutputRatio = 500;
    uint64_t maxOdfMb = 256;
};

// A command line that cannot run: reported with a pointer to --help, status 2.
struct UsageError {
    std::string message;
};

// The options and arguments after the program's name; --help prints the usage and exits.
Options parseOptions(int argc, char** argv);

}  // namespace iwpconv
