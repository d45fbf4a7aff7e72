// iwpconv's diagnostics: one line each on standard error, never mixed with the progress
// bar, with the names of files quoted as the shell would take them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace iwpconv {

std::string quoted(const std::filesystem::path& file);
// "1 file", "2 files".
std::string counted(size_t n, std::string_view one, std::string_view many);

class Reporter {
public:
    void line(const std::string& text);
    void about(const std::filesystem::path& file, const std::string& reason) { line(quoted(file) + ": " + reason); }
    void progress(const std::string& bar);
    void endProgress();

private:
    std::mutex lock_;
    bool progressShown_ = false;
};

extern Reporter reporter;

}  // namespace iwpconv
