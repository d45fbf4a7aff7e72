#include "tools/iwpconv/inputs.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/quoted_name.h"
#include "host/regular_file.h"
#include "tools/iwpconv/options.h"
#include "tools/iwpconv/report.h"

namespace iwpconv {

namespace {

using iwphost::Error;
using iwphost::Result;

// The place of an input named on the command line below -d: its own relative path when
// it stays inside the current directory, its name otherwise.
fs::path placeOf(const fs::path& given) {
    fs::path normal = given.lexically_normal();
    if (normal.is_relative() && !normal.empty() && *normal.begin() != "..") return normal;
    return normal.filename();
}

// The regular files below `root`, in path order. Links to folders are not followed; links
// to files are inputs. skip: a folder not to descend into (the output directory, when it
// lies in the tree).
void walkTree(const fs::path& root, const std::optional<fs::path>& skip, Gathered& g) {
    std::vector<Input> found;
    auto unreadable = [&](const fs::path& path, const std::string& reason) {
        reporter.about(path, reason);
        g.unreadable.push_back({path, path.lexically_relative(root), reason});
        g.failed = true;
    };
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            if (fs::is_directory(it->symlink_status(kind))) {
                std::error_code same;
                if (!(skip && fs::equivalent(it->path(), *skip, same))) folders.push_back(it->path());
            } else if (it->is_regular_file(kind)) {
                found.push_back({it->path(), it->path().lexically_relative(root)});
            } else if (kind && kind != std::errc::no_such_file_or_directory &&
                       kind != std::errc::too_many_symbolic_link_levels) {
                // A link that leads nowhere is no file, as for find -type f; one that
                // cannot be followed may be one.
                unreadable(it->path(), "cannot read: " + kind.message());
            }
        }
        if (ec) unreadable(folder, "cannot read the folder: " + ec.message());
    }
    std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    g.inputs.insert(g.inputs.end(), found.begin(), found.end());
}

void addArgument(const std::string& arg, bool recursive, const std::optional<fs::path>& skip, Gathered& g) {
    const fs::path path(arg);
    std::error_code ec;
    if (recursive && fs::is_directory(path, ec)) return walkTree(path, skip, g);
    g.inputs.push_back({path, placeOf(path)});
}

// A path is at most PATH_MAX bytes with its closing NUL: a longer line names no file.
constexpr size_t longestListLine = PATH_MAX - 1;

// The inputs a list names, one per line, read as a stream: a list may come down a pipe,
// and a line that is no path (too long, or holding a NUL byte) stops it with its number.
Result<std::vector<std::string>> linesOf(const std::string& source) {
    iwphost::FileDescriptor owned;
    int fd = STDIN_FILENO;
    if (source != "-") {
        auto opened = iwphost::openList(source);
        if (!opened) return Error{iwphost::quotedName(source) + ": " + opened.error().message};
        owned = std::move(*opened);
        fd = owned.get();
    }
    iwphost::LineReader reader(fd, longestListLine + 1);  // and a carriage return
    std::vector<std::string> lines;
    std::string line;
    for (;;) {
        const iwphost::LineReader::Got got = reader.next(line);
        if (got == iwphost::LineReader::Got::end) break;
        if (got == iwphost::LineReader::Got::failed)
            return Error{iwphost::quotedName(source) + ": cannot read: " + std::strerror(reader.error())};
        const std::string where = iwphost::quotedName(source) + ": line " + std::to_string(reader.number());
        if (got == iwphost::LineReader::Got::line) std::erase(line, '\r');
        if (got == iwphost::LineReader::Got::tooLong || line.size() > longestListLine)
            return Error{where + " is longer than a path can be (" + std::to_string(longestListLine) + " bytes)"};
        if (line.find('\0') != std::string::npos) return Error{where + " holds a NUL byte, which no path can"};
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

Gathered gatherInputs(const Options& o) {
    Gathered gathered;
    for (const std::string& arg : o.arguments) addArgument(arg, o.recursive, o.outDir, gathered);
    for (const std::string& source : o.filesFrom) {
        auto lines = linesOf(source);
        if (!lines) throw UsageError{lines.error().message};
        for (const std::string& line : *lines) addArgument(line, o.recursive, o.outDir, gathered);
    }
    return gathered;
}

}  // namespace iwpconv
