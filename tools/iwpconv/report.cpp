/*
 * Formats names and counts for messages, and writes to standard error through one global Reporter,
 * whose mutex and progressShown_ flag make a message wipe the bar before it prints.
 */
#include "tools/iwpconv/report.h"

#include <cstdio>

#include "host/quoted_name.h"

namespace iwpconv {

std::string quoted(const std::filesystem::path& file) { return iwphost::quotedName(file.native()); }

std::string counted(size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

void Reporter::line(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (progressShown_) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "iwpconv: %s\n", text.c_str());
    // The bar stays gone until the next progress call draws it again in full.
    progressShown_ = false;
}

void Reporter::progress(const std::string& bar) {
    std::lock_guard<std::mutex> guard(lock_);
    std::fprintf(stderr, "\r\033[K%s", bar.c_str());
    std::fflush(stderr);
    progressShown_ = true;
}

void Reporter::endProgress() {
    std::lock_guard<std::mutex> guard(lock_);
    if (progressShown_) std::fputs("\r\033[K", stderr);
    progressShown_ = false;
}

Reporter reporter;

}  // namespace iwpconv
