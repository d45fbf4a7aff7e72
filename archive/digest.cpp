/*
 * Feeds bytes to one OpenSSL context per call and returns the hash as hex text. Files, copied
 * pieces and in-memory bytes differ only in how the bytes arrive: each path starts with
 * startSha256 and ends with finishHex. The helpers signal failure by a null context or an empty
 * string, which the functions returning a Result turn into errors.
 */
#include "archive/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "host/regular_file.h"

namespace iwphost {

namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

// The high half of each byte comes first: 0xAF gives index 10, then 15, so "af".
std::string toHex(std::span<const unsigned char> digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (unsigned char b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

DigestContext startSha256() {
    DigestContext context(EVP_MD_CTX_new());
    // A context that cannot be initialised is dropped, so callers need only one null test.
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
    return context;
}

std::string finishHex(EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // OpenSSL sets length to the bytes really produced, 32 for SHA-256, so 64 digits come out of
    // the larger buffer.
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) return {};
    return toHex(std::span(digest.data(), length));
}

}  // namespace

Result<FileDigest> digestFile(const std::filesystem::path& path) {
    Result<OpenedFile> file = openRegularFile(path, O_RDONLY);
    // The path is added here because digestDescriptor puts the name in its own messages.
    if (!file) return Error{path.string() + ": " + file.error().message};
    return digestDescriptor(file->fd.get(), path);
}

Result<FileDigest> digestDescriptor(int fd, const std::filesystem::path& name) {
    DigestContext context = startSha256();
    if (!context) return Error{name.string() + ": SHA-256 is not available"};
    FileDigest result;
    std::array<unsigned char, 64 * 1024> piece;
    for (;;) {
        // The running size is also the read position, so a short read just continues where it
        // stopped, and an interrupted one retries at the same offset.
        ssize_t got = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(result.size));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Error{name.string() + ": cannot read: " + std::strerror(errno)};
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(got));
        result.size += static_cast<uint64_t>(got);
    }
    result.sha256 = finishHex(context.get());
    if (result.sha256.empty()) return Error{name.string() + ": SHA-256 failed"};
    return result;
}

Result<FileDigest> digestCopies(uint64_t size, const CopyOut& copyOut) {
    DigestContext context = startSha256();
    if (!context) return Error{"SHA-256 is not available"};
    FileDigest result;
    std::array<uint8_t, 64 * 1024> piece;
    while (result.size < size) {
        const int64_t got = copyOut(result.size, piece);
        // Zero bytes before `size` is reached is an error too; otherwise the loop would never end.
        // With a size of 0, copyOut is not called and the result is the digest of no bytes.
        if (got <= 0) return Error{"cannot read: the file changed while it was read"};
        EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(got));
        result.size += static_cast<uint64_t>(got);
    }
    result.sha256 = finishHex(context.get());
    if (result.sha256.empty()) return Error{"SHA-256 failed"};
    return result;
}

// Failure shows only as an empty string here, never as an error.
std::string sha256Hex(std::span<const uint8_t> bytes) {
    DigestContext context = startSha256();
    if (!context) return {};
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    return finishHex(context.get());
}

std::string sha256Hex(std::string_view bytes) {
    return sha256Hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace iwphost
