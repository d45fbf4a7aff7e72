// Opening a file that must be a regular one, and reading lines of a bounded length.
//
// A path may name a FIFO that nobody writes to, or a device: open(2) of the one waits
// for a writer, and a read of /dev/zero never ends. Such a file is opened with
// O_NONBLOCK, so that the open returns at once, and refused after fstat(2) before
// anything is read from it; a regular file's descriptor is then made blocking again.
//
// A list or a manifest is read in pieces, a line at a time, and a line longer than its
// bound stops the reading at that line: a stream without newlines costs one line's
// memory, not the stream's.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/result.h"

namespace iwphost {

// What a file that is not a regular one is, for a message.
inline std::string_view kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

// The reason a file of this mode is refused: "is a FIFO, not a regular file".
inline std::string notRegularReason(mode_t mode) {
    return "is " + std::string(kindOfFile(mode)) + ", not a regular file";
}

// A descriptor that is closed when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct OpenedFile {
    FileDescriptor fd;
    struct stat status {};
};

// Opens `path` without blocking (flags: O_RDONLY, or O_RDWR with O_APPEND and the like)
// and gives its descriptor, made blocking again, with its status. Refuses anything but a
// regular file, or with allowDirectory a directory too, which the caller then tells
// apart. The error is the reason alone, without the path: "cannot open: ...", "is a FIFO,
// not a regular file".
inline Result<OpenedFile> openRegularFile(const std::filesystem::path& path, int flags, bool allowDirectory = false) {
    OpenedFile file;
    file.fd = FileDescriptor(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd.get() < 0) return Error{std::string("cannot open: ") + std::strerror(errno)};
    if (::fstat(file.fd.get(), &file.status) != 0) return Error{std::string("cannot read: ") + std::strerror(errno)};
    if (!S_ISREG(file.status.st_mode) && !(allowDirectory && S_ISDIR(file.status.st_mode)))
        return Error{notRegularReason(file.status.st_mode)};
    const int now = ::fcntl(file.fd.get(), F_GETFL);
    if (now < 0 || ::fcntl(file.fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0)
        return Error{std::string("cannot open: ") + std::strerror(errno)};
    return file;
}

// A list to read as a stream, named by its path: a regular file, or a FIFO, whose writer
// may come later. A device is refused before it is read from; the reason comes alone.
inline Result<FileDescriptor> openList(const std::filesystem::path& path) {
    FileDescriptor probe(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (probe.get() < 0) return Error{std::string("cannot open: ") + std::strerror(errno)};
    if (::fstat(probe.get(), &st) != 0) return Error{std::string("cannot read: ") + std::strerror(errno)};
    if (S_ISFIFO(st.st_mode)) {
        // A FIFO's list comes when its writer sends it: opened again, blocking, it waits
        // for the writer as any reader of a FIFO does.
        FileDescriptor fifo(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
        struct stat again {};
        if (fifo.get() < 0) return Error{std::string("cannot open: ") + std::strerror(errno)};
        if (::fstat(fifo.get(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)
            return Error{"changed while it was opened"};
        return fifo;
    }
    if (!S_ISREG(st.st_mode))
        return Error{"is " + std::string(kindOfFile(st.st_mode)) + "; a list is a regular file, a FIFO or '-'"};
    const int flags = ::fcntl(probe.get(), F_GETFL);
    if (flags < 0 || ::fcntl(probe.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Error{std::string("cannot open: ") + std::strerror(errno)};
    return probe;
}

// Lines of a descriptor, read in pieces; each line at most maxLine bytes.
class LineReader {
public:
    enum class Got : uint8_t { line, end, tooLong, failed };

    LineReader(int fd, size_t maxLine) : fd_(fd), maxLine_(maxLine), piece_(new char[pieceBytes]) {}

    // The next line, without its newline, in `line`. The last line may end without a
    // newline: unterminated() then says so. tooLong and failed end the reading; number()
    // is then that of the line that was too long or could not be read.
    Got next(std::string& line) {
        line.clear();
        number_ += 1;
        for (;;) {
            if (at_ == held_) {
                const ssize_t got = ::read(fd_, piece_.get(), pieceBytes);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    error_ = errno;
                    return Got::failed;
                }
                if (got == 0) {
                    if (line.empty()) {
                        number_ -= 1;
                        return Got::end;
                    }
                    unterminated_ = true;
                    return Got::line;
                }
                at_ = 0;
                held_ = static_cast<size_t>(got);
            }
            const char* from = piece_.get() + at_;
            const void* newline = std::memchr(from, '\n', held_ - at_);
            const size_t length = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - from)
                                                     : held_ - at_;
            if (line.size() + length > maxLine_) return Got::tooLong;
            line.append(from, length);
            at_ += length;
            if (newline != nullptr) {
                at_ += 1;
                return Got::line;
            }
        }
    }

    size_t number() const { return number_; }
    bool unterminated() const { return unterminated_; }
    int error() const { return error_; }

private:
    static constexpr size_t pieceBytes = 64 * 1024;

    int fd_;
    size_t maxLine_;
    std::unique_ptr<char[]> piece_;
    size_t at_ = 0;
    size_t held_ = 0;
    size_t number_ = 0;
    bool unterminated_ = false;
    int error_ = 0;
};

}  // namespace iwphost
