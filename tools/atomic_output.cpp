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

namespace {
constexpr size_t fileBufferBytes = 64 * 1024;
}  // namespace

AtomicOutput::FileBuffer::FileBuffer(int fd) : fd_(fd), buffer_(new char[fileBufferBytes]) {
    setp(buffer_.get(), buffer_.get() + fileBufferBytes);
}

AtomicOutput::FileBuffer::~FileBuffer() { close(false); }

bool AtomicOutput::FileBuffer::writeOut(const char* data, size_t n) {
    while (n > 0 && !failed_) {
        const ssize_t wrote = ::write(fd_, data, n);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            failed_ = true;
            break;
        }
        data += wrote;
        n -= static_cast<size_t>(wrote);
    }
    return !failed_;
}

bool AtomicOutput::FileBuffer::drain() {
    const bool ok = writeOut(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(buffer_.get(), buffer_.get() + fileBufferBytes);
    return ok;
}

AtomicOutput::FileBuffer::int_type AtomicOutput::FileBuffer::overflow(int_type ch) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

std::streamsize AtomicOutput::FileBuffer::xsputn(const char* data, std::streamsize n) {
    const auto room = static_cast<std::streamsize>(epptr() - pptr());
    if (n <= room) {
        std::memcpy(pptr(), data, static_cast<size_t>(n));
        pbump(static_cast<int>(n));
        return n;
    }
    // A large piece goes out directly, after what is held.
    if (!drain() || !writeOut(data, static_cast<size_t>(n))) return 0;
    return n;
}

int AtomicOutput::FileBuffer::sync() { return drain() ? 0 : -1; }

bool AtomicOutput::FileBuffer::close(bool sync) {
    if (fd_ < 0) return !failed_;
    bool ok = drain();
    if (sync && ok && ::fsync(fd_) != 0) ok = false;
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    return ok;
}

AtomicOutput::AtomicOutput(std::filesystem::path target, std::filesystem::path temporary, size_t slot, int fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), slot_(slot), file_(fd), out_(&file_) {}

iwphost::Result<std::unique_ptr<AtomicOutput>> AtomicOutput::create(const std::filesystem::path& target,
                                                                     size_t slot) {
    if (slot >= maxSlots) return iwphost::Error{"too many outputs at once"};
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about "." + std::string.
    std::string name = ".";
    name += target.filename().string();
    name += ".iwpconv-XXXXXX";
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
    return std::unique_ptr<AtomicOutput>(new AtomicOutput(target, s.path.data(), slot, fd));
}

AtomicOutput::~AtomicOutput() {
    if (!done_) discard();
}

void AtomicOutput::discard() {
    file_.close(false);
    ::unlink(temporary_.c_str());
    temporaries[slot_].inUse.store(false);
    done_ = true;
}

iwphost::Result<AtomicOutput::Committed> AtomicOutput::commit(bool replace) {
    out_.flush();
    const bool written = static_cast<bool>(out_) && file_.close(true);
    if (!written) {
        discard();
        return iwphost::Error{"cannot write " + target_.string()};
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
