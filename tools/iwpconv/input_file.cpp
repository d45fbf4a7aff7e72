/*
 * Opens an input once and gives the later steps one descriptor to read through. openInput runs
 * openInputFile, which fills bytes or mapped according to size, then formatRefusal, which reads
 * through readAt; hostIoOf later picks its source in the same order: bytes, map, descriptor. A
 * failed read looks like the end of the file to whoever asked and only leaves its errno in
 * readError, so that field has to be checked before a short result is believed.
 */
#include "tools/iwpconv/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/regular_file.h"

namespace iwpconv {

using iwphost::Error;
using iwphost::Result;

OpenInput::~OpenInput() {
    mapped.reset();
    if (fd >= 0) ::close(fd);
}

// The function returned holds this, so it must not outlive the OpenInput. It writes readError from
// a const method, which is why that field is mutable.
iwphost::ReadAt OpenInput::readAt() const {
    if (!bytes.empty()) return iwphost::readAtBytes(bytes);
    if (!mapped) return fromFile();
    return [this](uint64_t offset, std::span<uint8_t> into) -> size_t {
        const int64_t got = mapped->copyOut(offset, into);
        if (got >= 0) return static_cast<size_t>(got);
        readError = EIO;
        return 0;
    };
}

iwphost::ReadAt OpenInput::fromFile() const {
    return [this](uint64_t offset, std::span<uint8_t> into) -> size_t {
        size_t done = 0;
        // pread may give less than was asked, so the loop goes on until the span is full, the file
        // ends or a read fails. Asked for 100 bytes of a file that holds 60, it returns 60 with
        // readError untouched.
        while (done < into.size()) {
            ssize_t got = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) readError = errno;
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        return done;
    };
}

bool OpenInput::unchangedSince(const fs::path& path) const {
    struct stat now {
    }, named{};
    // fstat sees changes to the open file; stat sees whether the path now leads to another one, as
    // after a rename over it.
    if (::fstat(fd, &now) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return now.st_size == opened.st_size && same(now.st_mtim, opened.st_mtim) && same(now.st_ctim, opened.st_ctim) &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

Result<std::unique_ptr<OpenInput>> openInputFile(const fs::path& path, bool recursive) {
    auto in = std::make_unique<OpenInput>();
    auto opened = iwphost::openRegularFile(path, O_RDONLY, true);
    if (!opened) return opened.error();
    in->opened = opened->status;
    // From here the destructor closes the descriptor, on the error returns below too.
    in->fd = opened->fd.release();
    const struct stat& st = in->opened;
    if (S_ISDIR(st.st_mode)) return Error{recursive ? "is a directory" : "is a directory (-r converts a tree)"};
    in->size = static_cast<uint64_t>(st.st_size);
    // A read of the first bytes tells an unreadable file from a readable one now, rather
    // than as an empty document later.
    uint8_t probe = 0;
    if (::pread(in->fd, &probe, 1, 0) < 0) return Error{std::string("cannot read: ") + std::strerror(errno)};
    if (in->size > 0 && in->size <= wholeFileBytes) {
        in->bytes.resize(in->size);
        // This must be fromFile: bytes is already sized, so readAt would copy the buffer's own
        // zeros.
        in->bytes.resize(in->fromFile()(0, in->bytes));
        if (in->readError != 0) return Error{std::string("cannot read: ") + std::strerror(in->readError)};
        // What was read is the document, should the file have changed since fstat.
        in->size = in->bytes.size();
    } else if (in->size > wholeFileBytes) {
        in->mapped = iwphost::MappedFile::map(in->fd, in->size);
    }
    return in;
}

std::optional<std::string> formatRefusal(OpenInput& in, bool forceFormat) {
    if (in.size == 0) return "the file is empty";
    iwphost::ProbeResult wang = iwphost::probeWangIwp(in.readAt(), in.size);
    // Checked before the verdict, since a failed read could pass for a document of another kind.
    // Neither this refusal nor the one for an empty file yields to forceFormat.
    if (in.readError != 0) return std::string("cannot read: ") + std::strerror(in.readError);
    if (!wang.isWangIwp && !forceFormat)
        return "not a Wang IWP document: " + wang.reason +
               (wang.looksLike.empty() ? " (--force-format converts it anyway)" : "");
    in.truncated = std::move(wang.truncated);
    return std::nullopt;
}

Result<std::unique_ptr<OpenInput>> openInput(const fs::path& path, bool forceFormat, bool recursive) {
    auto in = openInputFile(path, recursive);
    if (!in) return in;
    if (auto refusal = formatRefusal(**in, forceFormat)) return Error{*refusal};
    return in;
}

Result<std::unique_ptr<iwphost::LoggedHostIo>> hostIoOf(OpenInput& in) {
    if (!in.bytes.empty()) return iwphost::memoryHostIo(std::move(in.bytes), {.keepLog = false});
    if (in.mapped) return iwphost::mappedHostIo(in.mapped, {.keepLog = false});
    // A duplicate leaves in.fd open for unchangedSince and the destructor.
    const int fd = ::fcntl(in.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Error{std::string("cannot read: ") + std::strerror(errno)};
    return iwphost::fileHostIo(fd, {.keepLog = false});
}

}  // namespace iwpconv
