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
// A manifest has one writer at a time: the run that writes it holds an exclusive flock(2)
// on it from its start to its end, and a second run is refused while it does. Each line
// goes to the file in one write(2) on a descriptor opened with O_APPEND, then
// fdatasync(2). A writer killed inside write(2) may leave a prefix of its line without
// the closing newline; the next append cuts such a tail off before it writes, and a
// reader ignores it.
//
// A line is at most manifestLineLimit bytes, its newline included: a reader refuses a
// longer one, naming its number, so that a file without newlines costs no more memory
// than one line. Every field is checked for its type and range as it is read.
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
    std::string input;  // the path as the converter was given it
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

// The longest line of a manifest, its newline included. Two paths of PATH_MAX bytes fit
// in it however they are escaped; warnings that would not fit are left out, and counted.
constexpr size_t manifestLineLimit = 64 * 1024;

// One line: the entry as a JSON object and a closing newline, at most manifestLineLimit
// bytes. Should the entry be longer, its last warnings are left out (a last warning says
// how many) and then its error is shortened; an entry whose paths alone are too long
// has no line, and the line is empty.
std::string manifestLine(const ManifestEntry& entry);
// The entry of one line (without its newline); an error that says what is wrong.
Result<ManifestEntry> parseManifestLine(std::string_view line);

using EntryTaker = std::function<void(ManifestEntry&&)>;

// Where a file is, as fstat(2) tells it, to tell whether two names are one file.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

class ManifestWriter {
public:
    // Opens FILE for this run: a new file, which it creates (making its directory entry
    // durable), or a manifest, every whole line of which is an entry; `take`, when given,
    // receives each of them in file order. Takes the run's exclusive lock on it and holds
    // it until the writer goes. A file that is not a regular file, is not a manifest, or
    // is held by another run is refused, and *refused is set then; nothing is written to
    // it before it has been read through.
    static Result<std::unique_ptr<ManifestWriter>> open(const std::filesystem::path& file, const EntryTaker& take = {},
                                                        bool* refused = nullptr);
    ~ManifestWriter();
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    // Appends the entry's line and flushes it to the disk; safe from several threads.
    struct Done {};
    Result<Done> append(const ManifestEntry& entry);

    const std::filesystem::path& file() const { return file_; }
    FileId id() const { return id_; }

private:
    ManifestWriter(std::filesystem::path file, int fd, FileId id) : file_(std::move(file)), fd_(fd), id_(id) {}
    Result<Done> cutTornTail();

    std::filesystem::path file_;
    int fd_;
    FileId id_;
    std::mutex mutex_;
};

struct ManifestContents {
    std::vector<ManifestEntry> entries;  // in file order
    bool tornTail = false;               // a last line without its newline was ignored
};

// Every entry of a manifest, which must be a regular file. A line that is not a whole
// entry, or is longer than manifestLineLimit, is an error naming the line's number,
// except a last line without its newline that begins as an entry begins.
Result<ManifestContents> readManifest(const std::filesystem::path& file);

// The same, one entry at a time, holding none of them; whether a torn last line was
// ignored.
Result<bool> readManifest(const std::filesystem::path& file, const EntryTaker& take);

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
