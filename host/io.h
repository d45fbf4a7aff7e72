// Host I/O objects for driving the filter: a HostIo over bytes in memory or over a file
// on disk. Both record every operation the filter calls, in order, as an IoEvent, and
// both can be told to lack the 64-bit operations, to refuse them through getInfo(24),
// to fail chosen read or seek calls, and whether to refuse negative offsets.
//
//   auto io = memoryHostIo(bytes, {.with64BitOps = false, .failingReads = {2}});
//   VwLocalUp(io->hostIo(), &stream, proc);
//   ...
//   EXPECT_EQ(io->log(), (std::vector<IoEvent>{IoEvent::getInfo(24), IoEvent::tell(0),
//                                              IoEvent::read(2048, 300)}));
//
// The object must stay where it is while the filter holds its HostIo pointer, so it is
// neither copied nor moved; the factories hand it out in a unique_ptr.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "boundary/iwpfilter.h"
#include "host/io_slots.h"
#include "host/result.h"

namespace iwphost {

// A regular file's bytes, mapped read-only, for a host that reads one file several times
// (its Wang IWP test, its description, its digest, its conversion): each page then comes
// from the file once, however often the steps go over it. Another process may cut the
// file short while it is mapped; a page past the new end then raises SIGBUS on access.
// copyOut catches that on the thread that copies and reports the copy as failed, so the
// document reads as one whose file changed, never as a crash. A SIGBUS anywhere else
// keeps its previous action.
class MappedFile {
public:
    // The file open on `fd` (which stays the caller's), `size` bytes long; null where it
    // cannot be mapped (an empty file, one larger than the address space, a system
    // without mmap): the caller then reads with its descriptor.
    static std::shared_ptr<const MappedFile> map(int fd, uint64_t size);
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    uint64_t size() const { return size_; }
    // Copies up to `out.size()` bytes from `at` (0 at or past the end); the count copied,
    // or -1 when the file no longer holds them.
    int64_t copyOut(uint64_t at, std::span<uint8_t> out) const;

    // After this many bytes copied, the pages they came from leave the process's memory
    // (they stay in the system's file cache, and a later copy maps them again without a
    // read of the disk), so what a conversion holds does not grow with the file.
    static constexpr uint64_t releaseAfterBytes = 1024 * 1024;

private:
    MappedFile(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}
    void noteCopied(uint64_t at, uint64_t n) const;

    const uint8_t* bytes_;
    uint64_t size_;
    // The span copied from since the last release, and how much. Approximate when two
    // threads copy at once, which costs memory at worst: a release never loses data.
    mutable std::atomic<uint64_t> copied_{0};
    mutable std::atomic<uint64_t> copiedFrom_{std::numeric_limits<uint64_t>::max()};
    mutable std::atomic<uint64_t> copiedTo_{0};
};

enum class IoOp : uint8_t { read, seek, tell, getInfo, seek64, tell64 };

// One call on the HostIo, with its arguments and what it answered.
struct IoEvent {
    IoOp op = IoOp::read;
    int64_t value = 0;  // read: bytes asked; seek, seek64: offset (seek64: high:low);
                        // tell, tell64: position written; getInfo: information id
    int64_t extra = 0;  // seek, seek64: origin; getInfo: 1 when the value pointer was not null
    int32_t status = 0;
    uint32_t bytesRead = 0;  // read only

    static IoEvent read(uint32_t asked, uint32_t got, int32_t status = 0) {
        return {IoOp::read, asked, 0, status, got};
    }
    static IoEvent seek(int32_t offset, int32_t status = 0) { return {IoOp::seek, offset, 0, status, 0}; }
    static IoEvent seek64(int64_t offset, int32_t status = 0) { return {IoOp::seek64, offset, 0, status, 0}; }
    static IoEvent tell(uint32_t position) { return {IoOp::tell, position, 0, 0, 0}; }
    static IoEvent tell64(int64_t position) { return {IoOp::tell64, position, 0, 0, 0}; }
    static IoEvent getInfo(uint32_t id, int32_t status = 0) { return {IoOp::getInfo, id, 0, status, 0}; }

    friend bool operator==(const IoEvent&, const IoEvent&) = default;
};

std::string toText(const IoEvent& e);
std::ostream& operator<<(std::ostream& out, const IoEvent& e);

struct IoOptions {
    bool with64BitOps = true;              // false: the seek64 and tell64 slots are null
    int32_t info24Status = 0;              // answer of getInfo(24); non-zero forbids the 64-bit ops
    bool refuseNegativeOffsets = true;     // a seek to an offset below 0 fails and does not move
    std::set<uint32_t> failingReads = {};  // read calls that fail, counted from 1
    std::set<uint32_t> failingSeeks = {};  // seek and seek64 calls that fail, counted together from 1
    bool keepLog = true;                   // false: nothing is logged, so memory stays flat
};

class LoggedHostIo {
public:
    LoggedHostIo(const LoggedHostIo&) = delete;
    LoggedHostIo& operator=(const LoggedHostIo&) = delete;
    ~LoggedHostIo();

    // The object as the filter sees it; fromHostIo turns such a pointer back.
    HostIo* hostIo() { return &handle_.io; }
    static LoggedHostIo* fromHostIo(HostIo* io);

    const std::vector<IoEvent>& log() const { return log_; }
    // Events from position `mark` of the log on (a mark is log().size() taken earlier).
    std::vector<IoEvent> logSince(size_t mark) const;
    size_t countOf(IoOp op) const;
    void clearLog() { log_.clear(); }

    // Options may be changed between calls; the ordinals keep counting from the start.
    IoOptions& options() { return options_; }

    int64_t position() const { return position_; }
    uint64_t size() const { return size_; }
    // The errno of the last read the file itself failed (not one the options failed), or
    // 0. The filter takes a failed read as the end of the data; the host can tell.
    int fileReadError() const { return fileReadError_; }

private:
    friend std::unique_ptr<LoggedHostIo> memoryHostIo(std::vector<uint8_t> bytes, IoOptions options);
    friend Result<std::unique_ptr<LoggedHostIo>> fileHostIo(const std::filesystem::path& path, IoOptions options);
    friend Result<std::unique_ptr<LoggedHostIo>> fileHostIo(int fd, IoOptions options);
    friend std::unique_ptr<LoggedHostIo> mappedHostIo(std::shared_ptr<const MappedFile> file, IoOptions options);
    friend struct HostIoOps;

    using Handle = HostIoHandle<LoggedHostIo>;

    LoggedHostIo(IoOptions options, std::vector<uint8_t> bytes, int fd, uint64_t size);
    // Copies up to `out.size()` bytes from `at`; the count copied, or -1 on an error of the file.
    int64_t readAt(int64_t at, std::span<uint8_t> out) const;
    void note(const IoEvent& e) {
        if (options_.keepLog) log_.push_back(e);
    }

    Handle handle_;
    IoOptions options_;
    std::vector<IoEvent> log_;
    std::vector<uint8_t> bytes_;                // the memory-backed data
    int fd_ = -1;                               // the file-backed data, when not -1
    std::shared_ptr<const MappedFile> mapped_;  // the mapped data, when not null
    uint64_t size_ = 0;
    int64_t position_ = 0;
    uint32_t reads_ = 0;
    uint32_t seeks_ = 0;
    int fileReadError_ = 0;
};

std::unique_ptr<LoggedHostIo> memoryHostIo(std::vector<uint8_t> bytes, IoOptions options = {});
Result<std::unique_ptr<LoggedHostIo>> fileHostIo(const std::filesystem::path& path, IoOptions options = {});
// Over a descriptor open for reading on a regular file, which it takes over (and closes,
// also on an error): the file a caller has checked is the one read, whatever its name
// names meanwhile.
Result<std::unique_ptr<LoggedHostIo>> fileHostIo(int fd, IoOptions options = {});
// Over a mapped file, which it shares with the other readers of that file. A copy that
// fails (the file cut short meanwhile) is a failed read, its fileReadError EIO.
std::unique_ptr<LoggedHostIo> mappedHostIo(std::shared_ptr<const MappedFile> file, IoOptions options = {});

}  // namespace iwphost
