// One input, opened once and checked: the Wang IWP test, the description, the digest and
// the conversion all read this one descriptor, so that what a manifest says of an input
// is what was converted, whatever its name names meanwhile. Each byte comes from the
// file once, however many of those steps go over it (the filter alone reads every
// stream twice): a file up to wholeFileBytes is read whole into memory, a larger one is
// mapped, and only where it cannot be mapped is it read with pread(2) as it goes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/wang_probe.h"
#include "host/io.h"
#include "host/result.h"

namespace iwpconv {

namespace fs = std::filesystem;

// Files up to this size are read whole, with one read, and converted from memory: the
// Wang IWP test, the description and the filter's reads then cost no further read call.
// A larger file is mapped rather than copied into memory: its pages are the file cache's
// own, where a copy would cost as much fresh memory as the file, and a page that the
// file no longer holds, or that the disk cannot give, fails the copy out of the map as a
// read, with EIO (MappedFile). The pages copied from leave the process as the copies go
// on, so memory stays flat whatever the document's size.
constexpr uint64_t wholeFileBytes = 64 * 1024;

// The input file, checked and open.
struct OpenInput {
    int fd = -1;
    struct stat opened {};  // the file as it was opened
    uint64_t size = 0;
    std::vector<uint8_t> bytes;                         // the whole file, up to wholeFileBytes
    std::shared_ptr<const iwphost::MappedFile> mapped;  // the file mapped, past wholeFileBytes, where it can be
    mutable int readError = 0;                          // errno of a read that failed, which reads as the file's end
    std::string truncated;                              // what a document cut short lists past its end
    std::string digested;  // the SHA-256 taken before a conversion that reads the file as it goes
    OpenInput() = default;
    OpenInput(const OpenInput&) = delete;
    OpenInput& operator=(const OpenInput&) = delete;
    ~OpenInput();
    // The bytes, for the Wang IWP test and the description.
    iwphost::ReadAt readAt() const;
    // Whether the file is still the one opened, as it was: the same size, modification
    // and change times, and its path naming the same inode. A file written again while
    // it was converted (cp cuts it to nothing, then writes it anew) would give an output
    // cut short or mixed of two versions; a file the path no longer names is not the
    // input the manifest would record.
    bool unchangedSince(const fs::path& path) const;

private:
    iwphost::ReadAt fromFile() const;
    friend iwphost::Result<std::unique_ptr<OpenInput>> openInputFile(const fs::path& path, bool recursive);
};

// Opens the input without waiting on it (a FIFO nobody writes to, a device), refuses
// what is not a regular file, and reads a small file whole; the reason it cannot be read.
iwphost::Result<std::unique_ptr<OpenInput>> openInputFile(const fs::path& path, bool recursive);

// The Wang IWP test; the reason the input is not converted, or nothing.
std::optional<std::string> formatRefusal(OpenInput& in, bool forceFormat);

// Opens the input and applies the Wang IWP test; the reason it cannot be converted.
iwphost::Result<std::unique_ptr<OpenInput>> openInput(const fs::path& path, bool forceFormat, bool recursive);

// The HostIo the filter reads the input through: over the bytes already read, which it
// takes from `in`, when the file was small; over the map, which it shares; else over the
// descriptor opened and checked, never over whatever the path names by then.
iwphost::Result<std::unique_ptr<iwphost::LoggedHostIo>> hostIoOf(OpenInput& in);

}  // namespace iwpconv
