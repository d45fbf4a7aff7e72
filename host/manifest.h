// The manifest of a batch: one JSON object per line for each input the converter dealt
// with, appended as the input's conversion finishes. It is the proof of what a run did
// (which inputs, which outputs, their checksums, the warnings and the errors) and what
// a resumed run reads to tell which inputs are done.
//
//   {"input":"letters/a.iwp","input_size":3072,"input_sha256":"9f86...",
//    "output":"out/letters/a.txt","output_sha256":"2c26...","format":"text",
//    "charset":"latin1","status":"converted","warnings":[],"error":null,
//    "text_streams":1,"characters":1873,"duration_s":0.0021,
//    "tool_version":"iwpconv 0.1.0","filter_version":"..."}
//
// A path is a JSON string when it is valid UTF-8, and otherwise {"hex":"..."} with its
// bytes, so that a file name in a legacy encoding still names the same file when it is
// read back. "output" and "error" are null when there is none.
//
// Each line goes to the file in one write(2) on a descriptor opened with O_APPEND, under
// an exclusive flock(2), then fdatasync(2). Processes that share a manifest never mix
// their lines. A writer killed inside write(2) may leave a prefix of its line without
// the closing newline; the next append cuts such a tail off before it writes, and a
// reader ignores it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/result.h"

namespace iwphost {

enum class ConversionStatus : uint8_t { converted, convertedWithWarnings, failed, skipped };

std::string_view toText(ConversionStatus status);
std::optional<ConversionStatus> conversionStatusNamed(std::string_view name);

struct ManifestEntry {
    std::string input;        // the path as the converter was given it
    uint64_t inputSize = 0;
    std::string inputSha256;  // empty when the input could not be read
    std::string output;       // empty when nothing was written
    std::string outputSha256;
    std::string format;
    std::string charset;
    ConversionStatus status = ConversionStatus::failed;
    std::vector<std::string> warnings;
    std::string error;
    uint64_t textStreams = 0;
    uint64_t characters = 0;
    double durationSeconds = 0;
    std::string toolVersion;
    std::string filterVersion;

    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

// One line: the entry as a JSON object and a closing newline.
std::string manifestLine(const ManifestEntry& entry);
// The entry of one line (without its newline); an error that says what is wrong.
Result<ManifestEntry> parseManifestLine(std::string_view line);

class ManifestWriter {
public:
    // Opens FILE for appending, creating it (and making its directory entry durable)
    // when it does not exist.
    static Result<std::unique_ptr<ManifestWriter>> open(const std::filesystem::path& file);
    ~ManifestWriter();
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    // Appends the entry's line and flushes it to the disk; safe from several threads.
    struct Done {};
    Result<Done> append(const ManifestEntry& entry);

    const std::filesystem::path& file() const { return file_; }

private:
    ManifestWriter(std::filesystem::path file, int fd) : file_(std::move(file)), fd_(fd) {}
    Result<Done> cutTornTail();

    std::filesystem::path file_;
    int fd_;
    std::mutex mutex_;
};

struct ManifestContents {
    std::vector<ManifestEntry> entries;  // in file order
    bool tornTail = false;               // a last line without its newline was ignored
};

// Every entry of a manifest. A line that is not a whole entry is an error naming the
// line's number, except a last line without its newline.
Result<ManifestContents> readManifest(const std::filesystem::path& file);

// The same, one entry at a time, holding none of them; whether a torn last line was
// ignored.
Result<bool> readManifest(const std::filesystem::path& file, const std::function<void(ManifestEntry&&)>& take);

// The last entry of each input, which is what holds for it now.
class ManifestIndex {
public:
    ManifestIndex() = default;
    explicit ManifestIndex(std::span<const ManifestEntry> entries);
    void add(ManifestEntry&& entry);
    const ManifestEntry* last(std::string_view input) const;
    size_t size() const { return last_.size(); }

private:
    std::unordered_map<std::string, ManifestEntry> last_;
};

// What a resumed run is about to do with one input.
struct ResumeTarget {
    std::string_view inputSha256;
    std::string_view output;  // where this run would write it
    std::string_view format;
    std::string_view charset;
};

struct ResumeDecision {
    bool skip = false;
    std::string_view reason;  // why it is converted again, or "done"
};

// The SHA-256 of an existing output, or nothing when the file is not there.
using OutputDigest = std::function<std::optional<std::string>(const std::string& output)>;

// An input is done, and skipped, when its last entry says it converted (with or without
// warnings) from the same bytes, into the same output with the same format and charset,
// and that output is still there with the bytes recorded. Everything else converts.
ResumeDecision decideResume(const ManifestEntry* last, const ResumeTarget& target, const OutputDigest& outputDigest);

}  // namespace iwphost
