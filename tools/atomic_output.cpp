#include "tools/atomic_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace iwpconv {

namespace {

// The temporary files alive now, in storage the signal handler can read without
// allocating: a slot is filled before it is marked in use, and cleared after.
struct TemporarySlot {
    std::array<char, 4096> path{};
    std::atomic<bool> inUse{false};
};
std::array<TemporarySlot, AtomicOutput::maxSlots> temporaries;

extern "C" void removeTemporariesAndDie(int sig) {
    for (TemporarySlot& slot : temporaries)
        if (slot.inUse.load()) ::unlink(slot.path.data());
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

std::string reasonOf(int error) { return std::strerror(error); }

// Read once, before any output is made: umask can only be read by setting it.
mode_t creationMask = 022;

}  // namespace

void removeTemporariesOnSignal() {
    creationMask = ::umask(0);
    ::umask(creationMask);
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the process was started with ignored (nohup, a background job) stays
        // ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

AtomicOutput::AtomicOutput(std::filesystem::path target, std::filesystem::path temporary, size_t slot)
    : target_(std::move(target)), temporary_(std::move(temporary)), slot_(slot) {}

iwphost::Result<std::unique_ptr<AtomicOutput>> AtomicOutput::create(const std::filesystem::path& target,
                                                                     size_t slot) {
    if (slot >= maxSlots) return iwphost::Error{"too many outputs at once"};
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string name = ".";
    name.append(target.filename().string()).append(".iwpconv-XXXXXX");
    std::string pattern = (dir / name).string();
    if (pattern.size() >= temporaries[slot].path.size()) return iwphost::Error{"the output path is too long"};
    TemporarySlot& s = temporaries[slot];
    std::memcpy(s.path.data(), pattern.c_str(), pattern.size() + 1);
    // Marked before the file exists, so that no moment leaves it behind a signal.
    s.inUse.store(true);
    const int fd = ::mkstemp(s.path.data());
    if (fd < 0) {
        const int error = errno;
        s.inUse.store(false);
        return iwphost::Error{"cannot create a temporary file in " + dir.string() + ": " + reasonOf(error)};
    }
    // mkstemp makes the file private; the output gets the mode a new file would get.
    ::fchmod(fd, 0666 & ~creationMask);
    std::unique_ptr<AtomicOutput> out(new AtomicOutput(target, s.path.data(), slot));
    out->out_.open(out->temporary_, std::ios::binary | std::ios::trunc);
    ::close(fd);
    if (!out->out_) return iwphost::Error{"cannot write " + out->temporary_.string()};
    return out;
}

AtomicOutput::~AtomicOutput() {
    if (!done_) discard();
}

void AtomicOutput::discard() {
    out_.close();
    ::unlink(temporary_.c_str());
    temporaries[slot_].inUse.store(false);
    done_ = true;
}

iwphost::Result<AtomicOutput::Committed> AtomicOutput::commit(bool replace) {
    out_.flush();
    const bool written = static_cast<bool>(out_);
    out_.close();
    if (!written || out_.fail()) {
        discard();
        return iwphost::Error{"cannot write " + target_.string()};
    }
    if (int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    int status = 0;
    if (replace) {
        status = ::rename(temporary_.c_str(), target_.c_str());
    } else {
        status = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
        if (status != 0 && errno == EINVAL) {
            // A file system without the no-replace rename: a hard link refuses an
            // existing target as well.
            status = ::link(temporary_.c_str(), target_.c_str());
            if (status == 0) ::unlink(temporary_.c_str());
        }
    }
    if (status != 0) {
        const int error = errno;
        discard();
        if (error == EEXIST) return iwphost::Error{target_.string() + " exists (--force replaces it)"};
        return iwphost::Error{"cannot rename the output to " + target_.string() + ": " + reasonOf(error)};
    }
    temporaries[slot_].inUse.store(false);
    done_ = true;
    return Committed{};
}

void removeLeftoverTemporaries(const std::vector<std::filesystem::path>& targets) {
    // By folder, the names of its targets.
    std::map<std::filesystem::path, std::set<std::string>> names;
    for (const std::filesystem::path& target : targets)
        if (!target.empty()) names[target.parent_path()].insert(target.filename().string());
    static constexpr std::string_view marker = ".iwpconv-";
    constexpr size_t suffixLength = 6;  // mkstemp's XXXXXX
    for (const auto& [dir, targetNames] : names) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const size_t at = name.rfind(marker);
            if (name.size() < 2 || name[0] != '.' || at == std::string::npos ||
                name.size() != at + marker.size() + suffixLength)
                continue;
            if (targetNames.count(name.substr(1, at - 1)) == 0) continue;
            std::error_code ignored;
            if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
        }
    }
}

}  // namespace iwpconv
