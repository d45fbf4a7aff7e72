#include "tools/atomic_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace iwpconv {

namespace fs = std::filesystem;
using iwphost::Error;
using iwphost::Result;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

std::string reasonOf(int error) { return std::strerror(error); }

// The temporary files alive now, by folder and name, a slot per worker. Each worker
// makes and registers its temporary under the lock shared; the signal thread sweeps
// under it alone and keeps it: no temporary can be made after the sweep.
struct TemporarySlot {
    int folder = -1;
    std::array<char, 256> name{};
    bool inUse = false;
};
std::shared_mutex temporariesLock;
std::array<TemporarySlot, AtomicOutput::maxSlots> temporaries;

sigset_t cleanupSignals;
std::atomic<void (*)(int)> signalNote{nullptr};

void sweepTemporariesAndDie(int sig) {
    if (auto note = signalNote.load()) note(sig);
    temporariesLock.lock();  // kept: the process ends below
    for (TemporarySlot& slot : temporaries)
        if (slot.inUse) ::unlinkat(slot.folder, slot.name.data(), 0);
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(sig);
    std::_Exit(128 + sig);
}

constexpr std::string_view marker = ".iwpconv-";
constexpr size_t suffixLength = 6;

// The name of a temporary file beside `name`, without its random suffix: ".NAME.iwpconv-",
// with NAME cut short (at a character's start, should it be UTF-8) where the whole would
// not fit in the folder's longest name.
std::string temporaryPrefix(std::string_view name, size_t nameMax) {
    const size_t room = nameMax > 1 + marker.size() + suffixLength ? nameMax - 1 - marker.size() - suffixLength : 0;
    size_t keep = std::min(name.size(), room);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    std::string prefix = ".";
    prefix += name.substr(0, keep);
    prefix += marker;
    return prefix;
}

constexpr size_t usualNameMax = 255;

size_t nameMaxOf(int folder) {
    const long n = ::fpathconf(folder, _PC_NAME_MAX);
    // The registry of temporaries holds names of the usual length at most.
    return n > 0 ? std::min(static_cast<size_t>(n), usualNameMax) : usualNameMax;
}

bool isTemporaryName(std::string_view name, const std::string& prefix) {
    if (name.size() != prefix.size() + suffixLength || name.substr(0, prefix.size()) != prefix) return false;
    for (char c : name.substr(prefix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string randomSuffix() {
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[suffixLength] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy to be had: the clock and the thread still make a name that O_EXCL checks.
        const auto seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          std::hash<std::thread::id>{}(std::this_thread::get_id());
        for (size_t k = 0; k < suffixLength; ++k) bytes[k] = static_cast<unsigned char>(seed >> (8 * k));
    }
    std::string suffix;
    for (unsigned char b : bytes) suffix += letters[b % letters.size()];
    return suffix;
}

// Opens `name` in `folder` as a folder, never through a symbolic link; with `create`,
// makes it when missing. The descriptor is the caller's to close. (A plain int: g++ 12
// at -m32 takes a variant that holds a UniqueFd for a string being freed.)
Result<int> openFolderIn(int folder, const std::string& name, const fs::path& shown, const fs::path& root,
                         bool create) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        const int error = errno;
        if (error == ENOENT && create && attempt == 0) {
            if (::mkdirat(folder, name.c_str(), 0777) == 0 || errno == EEXIST) continue;
            return Error{"cannot create " + shown.string() + ": " + reasonOf(errno)};
        }
        struct stat st {};
        if ((error == ENOTDIR || error == ELOOP) && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode))
                return Error{shown.string() + " is a symbolic link: outputs stay inside " + root.string()};
            return Error{shown.string() + " is not a directory"};
        }
        if (error == ENOENT && !create) return Error{shown.string() + ": " + reasonOf(error)};
        return Error{"cannot open " + shown.string() + ": " + reasonOf(error)};
    }
    return Error{"cannot open " + shown.string() + ": it keeps changing"};
}

// The same file, by device and inode.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string kindName(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    return "not a regular file";
}

}  // namespace

Result<int> OutputTree::rootFd(bool create) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_) return fd_.get();
    const fs::path root = root_.empty() ? fs::path(".") : root_;
    if (create) {
        std::error_code ec;
        if (fs::create_directories(root, ec); ec) return Error{"cannot create " + root.string() + ": " + ec.message()};
    }
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error{"cannot open " + root.string() + ": " + reasonOf(errno)};
    fd_ = UniqueFd(fd);
    return fd;
}

Result<int> OutputTree::folderOf(const fs::path& relative, bool create) const {
    auto root = rootFd(create);
    if (!root) return root.error();
    UniqueFd folder(::fcntl(*root, F_DUPFD_CLOEXEC, 0));
    if (!folder) return Error{"cannot open " + root_.string() + ": " + reasonOf(errno)};
    fs::path shown = root_;
    for (const fs::path& part : relative.parent_path()) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (name == ".." || part.has_root_directory() || part.has_root_name())
            return Error{(root_ / relative).string() + " would lie outside " + root_.string()};
        shown /= part;
        auto next = openFolderIn(folder.get(), name, shown, root_, create);
        if (!next) return next.error();
        folder = UniqueFd(*next);
    }
    return folder.release();
}

Result<OutputPlace> OutputPlace::find(const fs::path& target, const OutputTree* tree) {
    OutputPlace place;
    place.target_ = target;
    const fs::path filename = target.filename();
    if (filename.empty() || filename == "." || filename == "..")
        return Error{"the output " + target.string() + " names a directory (-d DIR writes into one)"};
    place.name_ = filename.string();
    if (tree != nullptr) {
        const fs::path relative = target.lexically_relative(tree->root());
        if (relative.empty() || *relative.begin() == "..")
            return Error{"the output " + target.string() + " would lie outside " + tree->root().string()};
        auto folder = tree->folderOf(relative, true);
        if (!folder) return folder.error();
        place.folder_ = UniqueFd(*folder);
    } else {
        const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        std::error_code ec;
        if (fs::create_directories(parent, ec); ec)
            return Error{"cannot create " + parent.string() + ": " + ec.message()};
        const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return Error{"cannot open " + parent.string() + ": " + reasonOf(errno)};
        place.folder_ = UniqueFd(fd);
    }

    struct stat st {};
    if (::fstatat(place.folder_.get(), place.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return place;
        return Error{"cannot look at " + target.string() + ": " + reasonOf(errno)};
    }
    if (S_ISREG(st.st_mode)) {
        place.kind_ = Kind::file;
        return place;
    }
    if (S_ISDIR(st.st_mode)) {
        return Error{"the output " + target.string() + " is a directory" +
                     (tree == nullptr ? " (-d DIR writes into one)" : "")};
    }
    if (tree != nullptr) {
        // Below -d the outputs are files that this program names: a link there is
        // replaced, never written through; anything else is not ours to write into.
        if (S_ISLNK(st.st_mode)) {
            place.kind_ = Kind::file;
            return place;
        }
        return Error{"the output " + target.string() + " is " + kindName(st.st_mode) +
                     ", not a regular file: it is left as it is"};
    }
    // Named with -o: what the name leads to. /dev/stdout, /dev/fd/N and their like are
    // links, to standard output or to a pipe.
    struct stat to {};
    const bool resolves = ::fstatat(place.folder_.get(), place.name_.c_str(), &to, 0) == 0;
    struct stat out {};
    if (resolves && ::fstat(STDOUT_FILENO, &out) == 0 && sameFile(to, out)) {
        place.kind_ = Kind::standardOutput;
        return place;
    }
    if (S_ISLNK(st.st_mode) && (!resolves || S_ISREG(to.st_mode))) {
        place.kind_ = Kind::file;  // the link is replaced, never written through
        return place;
    }
    const mode_t mode = resolves ? to.st_mode : st.st_mode;
    if (S_ISFIFO(mode) || S_ISCHR(mode)) {
        place.kind_ = Kind::inPlace;
        return place;
    }
    if (S_ISSOCK(mode))
        return Error{"the output " + target.string() +
                     " is a socket: iwpconv writes to one only as its standard output"};
    if (S_ISBLK(mode))
        return Error{"the output " + target.string() + " is a block device: iwpconv does not write to one"};
    return Error{"the output " + target.string() + (S_ISLNK(st.st_mode) ? " leads to " : " is ") + kindName(mode)};
}

void noteSignalsWith(void (*note)(int sig)) { signalNote.store(note); }

void removeTemporariesOnSignal() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // A live output holds its folder, its file and its lock open, and a worker its input
    // too: 256 workers need more descriptors than the usual soft limit of 1024.
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    sigemptyset(&cleanupSignals);
    int taken = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the process was started with ignored (nohup, a background job) stays
        // ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaddset(&cleanupSignals, sig);
        taken += 1;
    }
    if (taken == 0) return;
    // Blocked here, and so in every thread started from now on, and taken by one thread
    // that waits for them: a handler would run on whichever thread the signal found,
    // while the other workers went on making temporary files.
    pthread_sigmask(SIG_BLOCK, &cleanupSignals, nullptr);
    std::thread([] {
        for (;;) {
            int sig = 0;
            if (sigwait(&cleanupSignals, &sig) == 0) sweepTemporariesAndDie(sig);
        }
    }).detach();
}

namespace {
constexpr size_t fileBufferBytes = 64 * 1024;
}  // namespace

AtomicOutput::FileBuffer::FileBuffer(int fd, bool owned) : fd_(fd), owned_(owned), buffer_(new char[fileBufferBytes]) {
    setp(buffer_.get(), buffer_.get() + fileBufferBytes);
}

AtomicOutput::FileBuffer::~FileBuffer() { close(false); }

void AtomicOutput::FileBuffer::failWith(int error) {
    if (error_ == 0) error_ = error == 0 ? EIO : error;
}

bool AtomicOutput::FileBuffer::writeOut(const char* data, size_t n) {
    while (n > 0 && error_ == 0) {
        const ssize_t wrote = ::write(fd_, data, n);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor left non-blocking by whoever opened it (a pipe, a terminal).
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (wrote <= 0) {
            failWith(wrote < 0 ? errno : 0);
            break;
        }
        data += wrote;
        n -= static_cast<size_t>(wrote);
    }
    return error_ == 0;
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
    if (fd_ < 0) return error_ == 0;
    bool ok = drain();
    if (sync && ok && ::fsync(fd_) != 0) {
        failWith(errno);
        ok = false;
    }
    if (owned_ && ::close(fd_) != 0) {
        failWith(errno);
        ok = false;
    }
    fd_ = -1;
    return ok;
}

AtomicOutput::AtomicOutput(fs::path target, int fd, bool owned)
    : target_(std::move(target)), file_(fd, owned), out_(&file_) {}

std::unique_ptr<AtomicOutput> AtomicOutput::standardOutput() {
    auto output = std::unique_ptr<AtomicOutput>(new AtomicOutput("standard output", STDOUT_FILENO, false));
    output->standardOutput_ = true;
    return output;
}

Result<std::unique_ptr<AtomicOutput>> AtomicOutput::create(OutputPlace place, size_t slot) {
    if (place.kind_ == OutputPlace::Kind::standardOutput) {
        auto output = standardOutput();
        output->target_ = place.target_;
        return output;
    }
    if (place.kind_ == OutputPlace::Kind::inPlace) {
        // Through the name as given: a FIFO waits here for its reader, as it would for any
        // writer. What was opened is checked again, should the name have changed since.
        const int fd = ::openat(place.folder_.get(), place.name_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return Error{"cannot open " + place.target_.string() + ": " + reasonOf(errno)};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
            ::close(fd);
            return Error{"the output " + place.target_.string() + " changed while it was opened"};
        }
        return std::unique_ptr<AtomicOutput>(new AtomicOutput(place.target_, fd, true));
    }

    if (slot >= maxSlots) return Error{"too many outputs at once"};
    const int folder = place.folder_.get();
    // Sized for the usual longest name first; a file system that takes less says so.
    std::string prefix = temporaryPrefix(place.name_, usualNameMax);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + randomSuffix();
        int fd = -1;
        {
            // Made and registered at once, so that no moment leaves it behind a signal.
            std::shared_lock<std::shared_mutex> guard(temporariesLock);
            fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                TemporarySlot& s = temporaries[slot];
                s.folder = folder;
                std::memcpy(s.name.data(), name.c_str(), name.size() + 1);
                s.inUse = true;
            }
        }
        if (fd < 0) {
            if (errno == EEXIST) continue;
            if (errno == ENAMETOOLONG && prefix != temporaryPrefix(place.name_, nameMaxOf(folder))) {
                prefix = temporaryPrefix(place.name_, nameMaxOf(folder));
                continue;
            }
            const int error = errno;
            return Error{"cannot create a temporary file in " +
                         (place.target_.parent_path().empty() ? fs::path(".") : place.target_.parent_path()).string() +
                         ": " + reasonOf(error)};
        }
        auto output = std::unique_ptr<AtomicOutput>(new AtomicOutput(place.target_, fd, true));
        output->folder_ = std::move(place.folder_);
        output->name_ = place.name_;
        output->temporary_ = name;
        output->slot_ = slot;
        // The lock says the file is alive. A cleanup that found it before the lock was
        // taken has removed it: then it is made again under another name.
        int locked = 0;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (locked == 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 0) {
            output->releaseSlot();
            output->temporary_.clear();
            place.folder_ = std::move(output->folder_);
            continue;
        }
        // Held on a second descriptor of the same open file, so that the first can be
        // closed, with its errors seen, before the rename.
        if (locked == 0) output->lock_ = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        return output;
    }
    return Error{"cannot create a temporary file beside " + place.target_.string()};
}

bool AtomicOutput::isTerminal() const { return inPlace() && file_.fd() >= 0 && ::isatty(file_.fd()) == 1; }

std::string AtomicOutput::withReason(std::string message) const {
    if (file_.error() != 0) message += ": " + reasonOf(file_.error());
    return message;
}

AtomicOutput::~AtomicOutput() {
    if (!done_) discard();
}

void AtomicOutput::releaseSlot() {
    if (slot_ >= maxSlots) return;
    std::shared_lock<std::shared_mutex> guard(temporariesLock);
    temporaries[slot_].inUse = false;
    slot_ = maxSlots;
}

void AtomicOutput::discard() {
    file_.close(false);
    if (!temporary_.empty()) {
        ::unlinkat(folder_.get(), temporary_.c_str(), 0);
        releaseSlot();
    }
    lock_ = UniqueFd();
    done_ = true;
}

Result<AtomicOutput::Committed> AtomicOutput::commit(bool replace) {
    out_.flush();
    if (inPlace()) {
        const bool written = static_cast<bool>(out_) && file_.close(false);
        done_ = true;
        if (!written) return Error{withReason("cannot write " + target_.string())};
        return Committed{};
    }
    const bool written = static_cast<bool>(out_) && file_.close(true);
    if (!written) {
        const std::string message = withReason("cannot write " + target_.string());
        discard();
        return Error{message};
    }
    const int folder = folder_.get();
    const char* from = temporary_.c_str();
    const char* to = name_.c_str();
    int status = 0;
    if (replace) {
        // Only a regular file or a link is replaced; what else came to stand there
        // meanwhile is left as it is.
        struct stat st {};
        if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            discard();
            return Error{"the output " + target_.string() + " is " + kindName(st.st_mode) +
                         ", not a regular file: it is left as it is"};
        }
        status = ::renameat(folder, from, folder, to);
    } else {
        status = ::renameat2(folder, from, folder, to, RENAME_NOREPLACE);
        if (status != 0 && errno == EINVAL) {
            // A file system without the no-replace rename: a hard link refuses an
            // existing target as well.
            status = ::linkat(folder, from, folder, to, 0);
            if (status == 0) ::unlinkat(folder, from, 0);
        }
    }
    if (status != 0) {
        const int error = errno;
        discard();
        if (error == EEXIST) return Error{target_.string() + " exists (--force replaces it)"};
        return Error{"cannot rename the output to " + target_.string() + ": " + reasonOf(error)};
    }
    releaseSlot();
    lock_ = UniqueFd();
    done_ = true;
    return Committed{};
}

void removeLeftoverTemporaries(const std::vector<fs::path>& targets, const OutputTree* tree) {
    // By folder, the names of its targets.
    std::map<fs::path, std::set<std::string>> names;
    for (const fs::path& target : targets) {
        if (target.empty()) continue;
        const fs::path place = tree != nullptr ? target.lexically_relative(tree->root()) : target;
        if (place.empty()) continue;
        names[place.parent_path()].insert(place.filename().string());
    }
    for (const auto& [dir, targetNames] : names) {
        UniqueFd folder;
        if (tree != nullptr) {
            // folderOf takes a file's path and opens its folder: any name in `dir` will do.
            auto opened = tree->folderOf(dir / "x", false);
            if (!opened) continue;
            folder = UniqueFd(*opened);
        } else {
            folder = UniqueFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!folder) continue;
        }
        const size_t nameMax = nameMaxOf(folder.get());
        std::set<std::string> prefixes;
        for (const std::string& name : targetNames) {
            prefixes.insert(temporaryPrefix(name, usualNameMax));
            prefixes.insert(temporaryPrefix(name, nameMax));
        }

        const int listed = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
        DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
        if (entries == nullptr) {
            if (listed >= 0) ::close(listed);
            continue;
        }
        std::vector<std::string> found;
        while (const dirent* e = ::readdir(entries)) {
            const std::string_view name = e->d_name;
            if (name.size() < 2 || name[0] != '.' || name.find(marker) == std::string_view::npos) continue;
            const size_t at = name.size() - suffixLength;
            if (prefixes.count(std::string(name.substr(0, at))) != 0 &&
                isTemporaryName(name, std::string(name.substr(0, at))))
                found.emplace_back(name);
        }
        ::closedir(entries);
        for (const std::string& name : found) {
            // Removed only when its lock can be had: a writer alive holds it. It is
            // removed under the lock, and only while the name is still that file.
            UniqueFd file(
                ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat st {};
            if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
            struct stat now {};
            if (::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, now))
                ::unlinkat(folder.get(), name.c_str(), 0);
        }
    }
}

}  // namespace iwpconv
