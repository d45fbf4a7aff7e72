// SHA-256 digests of files and bytes, through OpenSSL's EVP interface. A file is read in
// fixed-size pieces, so hashing an archive's largest file keeps memory flat. Only a
// regular file has a digest: a FIFO or a device named in a manifest is refused at once,
// never waited on or read without end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "host/result.h"

namespace iwphost {

struct FileDigest {
    uint64_t size = 0;
    std::string sha256;  // 64 lowercase hex digits
};

Result<FileDigest> digestFile(const std::filesystem::path& path);
// The digest of what a descriptor open on a regular file holds, read from its start
// with pread(2), so that its offset stays where it was; `name` is for the messages.
Result<FileDigest> digestDescriptor(int fd, const std::filesystem::path& name);
// The digest of `size` bytes that `copyOut` copies in pieces (the count copied, or -1 on
// a failure), as from a mapped file: a piece it cannot give is an error.
using CopyOut = std::function<int64_t(uint64_t at, std::span<uint8_t> into)>;
Result<FileDigest> digestCopies(uint64_t size, const CopyOut& copyOut);
std::string sha256Hex(std::span<const uint8_t> bytes);
std::string sha256Hex(std::string_view bytes);

}  // namespace iwphost
