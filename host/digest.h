// SHA-256 digests of files and bytes, through OpenSSL's EVP interface. A file is read in
// fixed-size pieces, so hashing an archive's largest file keeps memory flat.
#pragma once

#include <cstdint>
#include <filesystem>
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
std::string sha256Hex(std::span<const uint8_t> bytes);
std::string sha256Hex(std::string_view bytes);

}  // namespace iwphost
