#include "host/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <ostream>

namespace iwphost {

namespace {

// The few calls on a file descriptor that differ between POSIX and the Windows C runtime.
#if defined(_WIN32)
int openForReading(const std::filesystem::path& path) { return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY); }

// Windows has no pread. The descriptor's own position is not the object's position, so
// moving it first changes nothing that the filter sees.
int64_t readFileAt(int fd, uint8_t* out, size_t n, int64_t at) {
    if (::_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    return ::_read(fd, out, static_cast<unsigned>(n));
}

// A regular file's size; notRegular when fd is something else, and -1 (errno set) when
// its status cannot be read.
constexpr int64_t notRegular = -2;
int64_t regularFileSize(int fd) {
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0) return -1;
    if ((st.st_mode & _S_IFMT) != _S_IFREG) return notRegular;
    return st.st_size;
}

void closeFile(int fd) { ::_close(fd); }
#else
int openForReading(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int64_t readFileAt(int fd, uint8_t* out, size_t n, int64_t at) { return ::pread(fd, out, n, static_cast<off_t>(at)); }

constexpr int64_t notRegular = -2;
int64_t regularFileSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return notRegular;
    return st.st_size;
}

void closeFile(int fd) { ::close(fd); }

// The recovery point of the copy out of a map that this thread is inside, or null. The
// handler reads it only on the thread the fault hit, which set it before the copy began.
thread_local sigjmp_buf* copyRecovery = nullptr;
struct sigaction earlierBusAction {};

void onBusError(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* recovery = copyRecovery) {
        copyRecovery = nullptr;
        siglongjmp(*recovery, 1);
    }
    // Not a copy out of a map: the action that was there before, or the default one.
    if ((earlierBusAction.sa_flags & SA_SIGINFO) != 0 && earlierBusAction.sa_sigaction != nullptr) {
        earlierBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if ((earlierBusAction.sa_flags & SA_SIGINFO) == 0 && earlierBusAction.sa_handler != SIG_DFL &&
        earlierBusAction.sa_handler != SIG_IGN) {
        earlierBusAction.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

// SA_NODEFER: the handler leaves by siglongjmp from a sigsetjmp that saved no mask, so
// SIGBUS must not stay blocked after it.
void catchBusErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = &onBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &earlierBusAction);
    });
}

// memcpy, but false instead of a crash when the source page is gone from the file. The
// mask is not saved with the recovery point, which would cost a system call per copy;
// SIGBUS is unblocked on the way out of a fault instead, for a sanitizer's handler that
// runs ours with every signal blocked.
bool copyGuarded(uint8_t* to, const uint8_t* from, size_t n) {
    sigjmp_buf recovery;
    if (sigsetjmp(recovery, 0) != 0) {
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
        return false;
    }
    copyRecovery = &recovery;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copyRecovery = nullptr;
    return true;
}
#endif

}  // namespace

#if defined(_WIN32)
std::shared_ptr<const MappedFile> MappedFile::map(int, uint64_t) { return nullptr; }
MappedFile::~MappedFile() = default;
int64_t MappedFile::copyOut(uint64_t at, std::span<uint8_t> out) const {
    if (at >= size_) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - at));
    std::memcpy(out.data(), bytes_ + at, n);
    return static_cast<int64_t>(n);
}
#else
std::shared_ptr<const MappedFile> MappedFile::map(int fd, uint64_t size) {
    // Half the address space at most: a 32-bit process keeps room for everything else.
    if (size == 0 || size > std::numeric_limits<size_t>::max() / 2) return nullptr;
    void* bytes = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (bytes == MAP_FAILED) return nullptr;
    catchBusErrors();
    return std::shared_ptr<const MappedFile>(new MappedFile(static_cast<const uint8_t*>(bytes), size));
}

MappedFile::~MappedFile() { ::munmap(const_cast<uint8_t*>(bytes_), static_cast<size_t>(size_)); }

int64_t MappedFile::copyOut(uint64_t at, std::span<uint8_t> out) const {
    if (at >= size_) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - at));
    if (!copyGuarded(out.data(), bytes_ + at, n)) return -1;
    noteCopied(at, n);
    return static_cast<int64_t>(n);
}

// MADV_DONTNEED on a read-only map of a file only drops this process's mappings of the
// pages: the next copy faults them in again from the file cache. Only the span copied
// from is released, so the call costs as little as the pages it drops.
void MappedFile::noteCopied(uint64_t at, uint64_t n) const {
    uint64_t from = copiedFrom_.load(std::memory_order_relaxed);
    while (at < from && !copiedFrom_.compare_exchange_weak(from, at, std::memory_order_relaxed)) {
    }
    uint64_t to = copiedTo_.load(std::memory_order_relaxed);
    while (at + n > to && !copiedTo_.compare_exchange_weak(to, at + n, std::memory_order_relaxed)) {
    }
    if (copied_.fetch_add(n, std::memory_order_relaxed) + n < releaseAfterBytes) return;
    copied_.store(0, std::memory_order_relaxed);
    // A fault maps the pages around the one touched too (64 KB, aligned, on Linux), so
    // the span released runs to those boundaries.
    constexpr uint64_t around = 64 * 1024;
    const uint64_t start = copiedFrom_.exchange(std::numeric_limits<uint64_t>::max()) / around * around;
    const uint64_t end = std::min(size_, (copiedTo_.exchange(0) + around - 1) / around * around);
    if (start < end) ::madvise(const_cast<uint8_t*>(bytes_ + start), static_cast<size_t>(end - start), MADV_DONTNEED);
}
#endif

// The operations, with exactly the signatures of the HostIo slots: the filter calls them
// through those pointer types.
struct HostIoOps {
    static LoggedHostIo& self(HostIo* io) { return *LoggedHostIo::fromHostIo(io); }

    static int32_t IWP_CDECL read(HostIo* io, void* buffer, uint32_t count, uint32_t* bytesRead) {
        LoggedHostIo& h = self(io);
        uint32_t ordinal = ++h.reads_;
        int32_t status = 0;
        uint32_t got = 0;
        if (h.options_.failingReads.count(ordinal) != 0) {
            status = ioStatusFailed;
        } else {
            int64_t n = h.readAt(h.position_, {static_cast<uint8_t*>(buffer), count});
            if (n < 0) {
                status = ioStatusFailed;
                h.fileReadError_ = errno != 0 ? errno : EIO;
            } else {
                got = static_cast<uint32_t>(n);
                h.position_ += n;
            }
        }
        *bytesRead = got;
        h.note(IoEvent::read(count, got, status));
        return status;
    }

    static int32_t moveTo(LoggedHostIo& h, uint32_t origin, int64_t offset) {
        uint32_t ordinal = ++h.seeks_;
        if (h.options_.failingSeeks.count(ordinal) != 0) return ioStatusFailed;
        int64_t base = 0;
        switch (origin) {
            case 0: base = 0; break;
            case 1: base = h.position_; break;
            case 2: base = static_cast<int64_t>(h.size_); break;
            default: return ioStatusUnsupported;
        }
        int64_t target = base + offset;
        if (target < 0 && h.options_.refuseNegativeOffsets) return ioStatusRefused;
        h.position_ = target;
        return 0;
    }

    static int32_t IWP_CDECL seek(HostIo* io, uint32_t origin, int32_t offset) {
        LoggedHostIo& h = self(io);
        int32_t status = moveTo(h, origin, offset);
        IoEvent e = IoEvent::seek(offset, status);
        e.extra = origin;
        h.note(e);
        return status;
    }

    static int32_t IWP_CDECL tell(HostIo* io, uint32_t* position) {
        LoggedHostIo& h = self(io);
        *position = static_cast<uint32_t>(h.position_);
        h.note(IoEvent::tell(*position));
        return 0;
    }

    static int32_t IWP_CDECL getInfo(HostIo* io, uint32_t id, void* value) {
        LoggedHostIo& h = self(io);
        int32_t status = id == hostIoInfo64BitOps ? h.options_.info24Status : ioStatusUnsupported;
        IoEvent e = IoEvent::getInfo(id, status);
        e.extra = value != nullptr ? 1 : 0;
        h.note(e);
        return status;
    }

    static int32_t IWP_CDECL seek64(HostIo* io, uint32_t origin, uint32_t offsetLo, int32_t offsetHi) {
        LoggedHostIo& h = self(io);
        int64_t offset = seek64Offset(offsetLo, offsetHi);
        int32_t status = moveTo(h, origin, offset);
        IoEvent e = IoEvent::seek64(offset, status);
        e.extra = origin;
        h.note(e);
        return status;
    }

    static int32_t IWP_CDECL tell64(HostIo* io, int64_t* position) {
        LoggedHostIo& h = self(io);
        *position = h.position_;
        h.note(IoEvent::tell64(*position));
        return 0;
    }
};

LoggedHostIo::LoggedHostIo(IoOptions options, std::vector<uint8_t> bytes, int fd, uint64_t size)
    : handle_{}, options_(std::move(options)), bytes_(std::move(bytes)), fd_(fd), size_(size) {
    handle_.owner = this;
    handle_.io.read = &HostIoOps::read;
    handle_.io.seek = &HostIoOps::seek;
    handle_.io.tell = &HostIoOps::tell;
    handle_.io.getInfo = &HostIoOps::getInfo;
    if (options_.with64BitOps) {
        handle_.io.seek64 = &HostIoOps::seek64;
        handle_.io.tell64 = &HostIoOps::tell64;
    }
}

LoggedHostIo::~LoggedHostIo() {
    if (fd_ >= 0) closeFile(fd_);
}

LoggedHostIo* LoggedHostIo::fromHostIo(HostIo* io) { return Handle::ownerOf(io); }

std::vector<IoEvent> LoggedHostIo::logSince(size_t mark) const {
    if (mark >= log_.size()) return {};
    return {log_.begin() + static_cast<std::ptrdiff_t>(mark), log_.end()};
}

size_t LoggedHostIo::countOf(IoOp op) const {
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [op](const IoEvent& e) { return e.op == op; }));
}

int64_t LoggedHostIo::readAt(int64_t at, std::span<uint8_t> out) const {
    // Nothing lies before the start or beyond the end: such reads find 0 bytes.
    if (at < 0 || static_cast<uint64_t>(at) >= size_) return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - static_cast<uint64_t>(at)));
    if (mapped_) {
        const int64_t got = mapped_->copyOut(static_cast<uint64_t>(at), out.first(n));
        if (got < 0) errno = EIO;
        return got;
    }
    if (fd_ < 0) {
        std::copy_n(bytes_.begin() + at, n, out.begin());
        return static_cast<int64_t>(n);
    }
    size_t done = 0;
    while (done < n) {
        int64_t got = readFileAt(fd_, out.data() + done, n - done, at + static_cast<int64_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

std::unique_ptr<LoggedHostIo> memoryHostIo(std::vector<uint8_t> bytes, IoOptions options) {
    uint64_t size = bytes.size();
    return std::unique_ptr<LoggedHostIo>(new LoggedHostIo(std::move(options), std::move(bytes), -1, size));
}

std::unique_ptr<LoggedHostIo> mappedHostIo(std::shared_ptr<const MappedFile> file, IoOptions options) {
    const uint64_t size = file->size();
    auto io = std::unique_ptr<LoggedHostIo>(new LoggedHostIo(std::move(options), {}, -1, size));
    io->mapped_ = std::move(file);
    return io;
}

Result<std::unique_ptr<LoggedHostIo>> fileHostIo(const std::filesystem::path& path, IoOptions options) {
    int fd = openForReading(path);
    if (fd < 0) return Error{"cannot open " + path.string() + ": " + std::strerror(errno)};
    int64_t size = regularFileSize(fd);
    if (size < 0) {
        std::string reason = size == notRegular ? "not a regular file" : std::strerror(errno);
        closeFile(fd);
        return Error{(size == notRegular ? "cannot read " : "cannot read the size of ") + path.string() + ": " +
                     reason};
    }
    return std::unique_ptr<LoggedHostIo>(new LoggedHostIo(std::move(options), {}, fd, static_cast<uint64_t>(size)));
}

Result<std::unique_ptr<LoggedHostIo>> fileHostIo(int fd, IoOptions options) {
    int64_t size = regularFileSize(fd);
    if (size < 0) {
        std::string reason = size == notRegular ? "not a regular file" : std::strerror(errno);
        closeFile(fd);
        return Error{"cannot read: " + reason};
    }
    return std::unique_ptr<LoggedHostIo>(new LoggedHostIo(std::move(options), {}, fd, static_cast<uint64_t>(size)));
}

std::string toText(const IoEvent& e) {
    std::string s;
    switch (e.op) {
        case IoOp::read: s = "read " + std::to_string(e.value) + " -> " + std::to_string(e.bytesRead); break;
        case IoOp::seek: s = "seek " + std::to_string(e.value); break;
        case IoOp::seek64: s = "seek64 " + std::to_string(e.value); break;
        case IoOp::tell: s = "tell -> " + std::to_string(e.value); break;
        case IoOp::tell64: s = "tell64 -> " + std::to_string(e.value); break;
        case IoOp::getInfo: s = "getInfo " + std::to_string(e.value); break;
    }
    if ((e.op == IoOp::seek || e.op == IoOp::seek64) && e.extra != 0) s += " origin " + std::to_string(e.extra);
    if (e.op == IoOp::getInfo && e.extra != 0) s += " with value";
    if (e.status != 0) s += " status " + std::to_string(e.status);
    return s;
}

std::ostream& operator<<(std::ostream& out, const IoEvent& e) { return out << toText(e); }

}  // namespace iwphost
