// The filter alone, as a process: the counting routines (the cheapest host there can
// be) over a file read with read(2) as the filter asks, through a 64 KB read buffer.
// bench/end_to_end.sh sets every iwpconv figure against this one on the same document,
// process start included.
//
//   iwp_filter_alone FILE     prints the calls, the checksum, and the reads the filter
//                             asked for with the bytes they returned
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "bench/counting_host.h"
#include "platform/tvkut.h"

namespace {

constexpr uint32_t bufferSizeOption = 112;
constexpr uint32_t readBufferKb = 64;

// A HostIo over a file descriptor; the HostIo comes first, so that the filter's pointer
// is also one to the whole.
struct FileIo {
    HostIo io;
    int fd;
    uint64_t reads = 0;
    uint64_t bytesRead = 0;
};
static_assert(offsetof(FileIo, io) == 0);

FileIo* fileOf(HostIo* io) { return reinterpret_cast<FileIo*>(io); }

int32_t IWP_CDECL readFile(HostIo* io, void* buffer, uint32_t count, uint32_t* bytesRead) {
    FileIo* f = fileOf(io);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + got, count - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    f->reads += 1;
    f->bytesRead += got;
    *bytesRead = static_cast<uint32_t>(got);
    return 0;
}

int32_t IWP_CDECL seekFile(HostIo* io, uint32_t origin, int32_t offset) {
    if (origin != hostIoSeekFromStart || offset < 0) return -1;
    return ::lseek(fileOf(io)->fd, offset, SEEK_SET) < 0 ? -1 : 0;
}

int32_t IWP_CDECL tellFile(HostIo* io, uint32_t* position) {
    const off_t at = ::lseek(fileOf(io)->fd, 0, SEEK_CUR);
    if (at < 0 || at > UINT32_MAX) return -1;
    *position = static_cast<uint32_t>(at);
    return 0;
}

int32_t IWP_CDECL infoOfFile(HostIo*, uint32_t id, void*) { return id == hostIoInfo64BitOps ? 0 : -1; }

int32_t IWP_CDECL seekFile64(HostIo* io, uint32_t origin, uint32_t offsetLo, int32_t offsetHi) {
    const int64_t offset = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(offsetHi)) << 32) |
                                                offsetLo);
    if (origin != hostIoSeekFromStart || offset < 0) return -1;
    return ::lseek(fileOf(io)->fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int32_t IWP_CDECL tellFile64(HostIo* io, int64_t* position) {
    const off_t at = ::lseek(fileOf(io)->fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    *position = at;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: iwp_filter_alone FILE\n", stderr);
        return 2;
    }
    FileIo file{};
    file.io.read = &readFile;
    file.io.seek = &seekFile;
    file.io.tell = &tellFile;
    file.io.getInfo = &infoOfFile;
    file.io.seek64 = &seekFile64;
    file.io.tell64 = &tellFile64;
    file.fd = ::open(argv[1], O_RDONLY);
    if (file.fd < 0) {
        std::fprintf(stderr, "iwp_filter_alone: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const uint32_t words[4] = {readBufferKb, 0, 0, 0};
    UTSetGlobalOption(bufferSizeOption, words, sizeof words);
    iwpbench::Tally tally;
    const bool ended = iwpbench::convertDocument(&file.io, iwpbench::countingRoutines(), &tally);
    ::close(file.fd);
    std::printf("calls %" PRIu64 " checksum %016" PRIx64 " reads %" PRIu64 " bytes %" PRIu64 "\n", tally.calls,
                tally.checksum, file.reads, file.bytesRead);
    if (!ended) {
        std::fprintf(stderr, "iwp_filter_alone: %s did not convert to its end\n", argv[1]);
        return 1;
    }
    return 0;
}
