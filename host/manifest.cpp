/*
 * Turns manifest entries into JSON lines and back, appends them to a file that threads and
 * processes may share, and decides from an input's last entry whether a resumed run can skip it.
 * An append formats its line first, then under the locks cuts a torn tail and writes, and flushes
 * at the end. Reading passes each line through parseManifestLine, which turns what the field
 * helpers throw into an Error. Both sides rest on one rule: a line counts as an entry only once
 * its newline is in the file.
 */
#include "host/manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

namespace iwphost {

using nlohmann::json;

namespace {

// Indexed by the value of ConversionStatus, so the order must follow the enum. The words are
// stored in manifests: after a rename, parseManifestLine would reject lines written with the old
// word.
constexpr std::string_view statusNames[] = {"converted", "converted-with-warnings", "failed", "skipped"};

// Reads errno, so it has to run before another call can overwrite the failing call's value.
std::string systemError(const std::filesystem::path& file, const char* what) {
    return file.string() + ": " + what + ": " + std::strerror(errno);
}

// Leaves the check to the JSON library: dump with its default error handler throws a type_error
// when a string is not valid UTF-8.
bool isUtf8(const std::string& text) {
    try {
        json(text).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

json pathValue(const std::string& path) {
    if (path.empty()) return nullptr;
    if (isUtf8(path)) return path;
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // The bytes are taken as unsigned because a negative char would index outside the digits. The
    // bytes 61 e9 become "61e9".
    for (unsigned char c : path) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return json{{"hex", hex}};
}

// Takes lowercase digits only, the form pathValue writes; anything else, uppercase included, gives
// -1.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes pathValue: null gives an empty path, a string is taken as it is, and a hex object is
// decoded to its bytes. Any other shape throws, for parseManifestLine to catch.
std::string pathFrom(const json& value, const char* field) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_object() || !value.contains("hex") || !value["hex"].is_string())
        throw std::invalid_argument(std::string(field) + " is neither a string nor {\"hex\": ...}");
    std::string hex = value["hex"].get<std::string>();
    std::string path;
    // Decodes whole pairs only, so "61e" yields one byte here, and the odd length is then refused
    // after the loop.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) throw std::invalid_argument(std::string(field) + " has a bad hex digit");
        path += static_cast<char>(high * 16 + low);
    }
    if (hex.size() % 2 != 0 || path.empty()) throw std::invalid_argument(std::string(field) + " has a bad hex form");
    return path;
}

json textOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// A missing field and null both read as empty text. The contains test must come first, since
// operator[] on a const object may not be given an absent key. A value of another type throws.
std::string textFrom(const json& object, const char* field) {
    if (!object.contains(field) || object[field].is_null()) return {};
    return object[field].get<std::string>();
}

template <typename T>
T numberFrom(const json& object, const char* field) {
    if (!object.contains(field)) return T{};
    return object[field].get<T>();
}

// Offset just past the last newline before `end`, reading backwards; 0 when there is none.
Result<off_t> endOfLastWholeLine(int fd, off_t end, const std::filesystem::path& file) {
    char piece[4096];
    // Goes back in blocks of at most 4096 bytes. With end at 10000 the first block starts at 5904;
    // a newline at offset 5999 is found with i = 96, and 5904 + 96 gives 6000, the length to keep.
    while (end > 0) {
        off_t start = end > static_cast<off_t>(sizeof piece) ? end - static_cast<off_t>(sizeof piece) : 0;
        ssize_t got = ::pread(fd, piece, static_cast<size_t>(end - start), start);
        if (got != end - start) return Error{systemError(file, "cannot read back")};
        for (ssize_t i = got; i > 0; --i)
            if (piece[i - 1] == '\n') return start + i;
        end = start;
    }
    return off_t{0};
}

// Holds the exclusive lock for the length of a scope, so every early return in append gives it up
// too. A wait broken by a signal is taken up again.
struct FileLock {
    int fd;
    explicit FileLock(int f) : fd(f) {
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(fd, LOCK_UN); }
};

// A new file's name lives in its directory, which needs an fsync of its own for the name to
// outlast a crash. This is best effort: a directory that cannot be opened is passed over. A bare
// file name has an empty parent, hence ".".
void syncDirectoryOf(const std::filesystem::path& file) {
    std::filesystem::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string_view toText(ConversionStatus status) { return statusNames[static_cast<size_t>(status)]; }

std::optional<ConversionStatus> conversionStatusNamed(std::string_view name) {
    for (size_t i = 0; i < std::size(statusNames); ++i)
        if (statusNames[i] == name) return static_cast<ConversionStatus>(i);
    return std::nullopt;
}

std::string manifestLine(const ManifestEntry& entry) {
    // Microseconds are as fine as a duration is worth recording.
    double duration = std::round(entry.durationSeconds * 1e6) / 1e6;
    // In the order a person reads a line: what came in, what went out, how it went.
    nlohmann::ordered_json object = {
        {"input", pathValue(entry.input)},
        {"input_size", entry.inputSize},
        {"input_sha256", textOrNull(entry.inputSha256)},
        {"output", pathValue(entry.output)},
        {"output_sha256", textOrNull(entry.outputSha256)},
        {"format", entry.format},
        {"charset", entry.charset},
        {"status", toText(entry.status)},
        {"warnings", entry.warnings},
        {"error", textOrNull(entry.error)},
        {"text_streams", entry.textStreams},
        {"characters", entry.characters},
        {"duration_s", duration},
        {"tool_version", entry.toolVersion},
        {"filter_version", entry.filterVersion},
    };
    // Messages may quote bytes of a file name that are not UTF-8; they are for people
    // and may show U+FFFD there. Paths were made exact above.
    std::string line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The dump has no indentation and escapes newlines inside strings, so this is the only newline
    // in the line. The torn-tail search and the reader depend on that.
    line += '\n';
    return line;
}

Result<ManifestEntry> parseManifestLine(std::string_view line) {
    // With exceptions turned off, bad syntax comes back as a discarded value instead of a throw.
    json object = json::parse(line, nullptr, false);
    if (object.is_discarded()) return Error{"not a JSON object"};
    if (!object.is_object()) return Error{"not a JSON object"};
    // The helpers and get throw on a value of the wrong type, and the catch below makes that an
    // Error. Only "input" and "status" are required; other absent fields keep an empty or zero
    // value.
    try {
        ManifestEntry entry;
        if (!object.contains("input")) return Error{"no \"input\""};
        entry.input = pathFrom(object["input"], "input");
        if (entry.input.empty()) return Error{"an empty \"input\""};
        if (!object.contains("status") || !object["status"].is_string()) return Error{"no \"status\""};
        auto status = conversionStatusNamed(object["status"].get<std::string>());
        if (!status) return Error{"an unknown status \"" + object["status"].get<std::string>() + "\""};
        entry.status = *status;
        entry.inputSize = numberFrom<uint64_t>(object, "input_size");
        entry.inputSha256 = textFrom(object, "input_sha256");
        if (object.contains("output")) entry.output = pathFrom(object["output"], "output");
        entry.outputSha256 = textFrom(object, "output_sha256");
        entry.format = textFrom(object, "format");
        entry.charset = textFrom(object, "charset");
        if (object.contains("warnings")) entry.warnings = object["warnings"].get<std::vector<std::string>>();
        entry.error = textFrom(object, "error");
        entry.textStreams = numberFrom<uint64_t>(object, "text_streams");
        entry.characters = numberFrom<uint64_t>(object, "characters");
        entry.durationSeconds = numberFrom<double>(object, "duration_s");
        entry.toolVersion = textFrom(object, "tool_version");
        entry.filterVersion = textFrom(object, "filter_version");
        return entry;
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

Result<std::unique_ptr<ManifestWriter>> ManifestWriter::open(const std::filesystem::path& file) {
    std::error_code ignored;
    bool existed = std::filesystem::exists(file, ignored);
    // Reading is needed besides appending, because cutTornTail looks at the bytes already there.
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Error{systemError(file, "cannot open the manifest")};
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error{file.string() + ": the manifest is not a regular file"};
    }
    if (!existed) syncDirectoryOf(file);
    return std::unique_ptr<ManifestWriter>(new ManifestWriter(file, fd));
}

ManifestWriter::~ManifestWriter() { ::close(fd_); }

// Call only with the file lock held: without it, a line another process is still writing could
// pass for a torn one. For a file holding "{a}\n{b", 6 bytes long, the last byte is no newline,
// the search returns 4, and the file is cut to "{a}\n".
Result<ManifestWriter::Done> ManifestWriter::cutTornTail() {
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return Error{systemError(file_, "cannot seek")};
    if (end == 0) return Done{};
    char last = 0;
    if (::pread(fd_, &last, 1, end - 1) != 1) return Error{systemError(file_, "cannot read back")};
    if (last == '\n') return Done{};
    Result<off_t> whole = endOfLastWholeLine(fd_, end - 1, file_);
    if (!whole) return whole.error();
    if (::ftruncate(fd_, *whole) != 0) return Error{systemError(file_, "cannot cut off a torn line")};
    return Done{};
}

Result<ManifestWriter::Done> ManifestWriter::append(const ManifestEntry& entry) {
    std::string line = manifestLine(entry);
    // The flock belongs to the open descriptor, which all threads using this writer share, so it
    // does not keep them apart; the mutex does.
    std::lock_guard guard(mutex_);
    {
        FileLock lock(fd_);
        Result<Done> cut = cutTornTail();
        if (!cut) return cut;
        // Measured after the cut and under the lock, so it is exactly where this line will begin
        // and where a partial write is rolled back to.
        off_t before = ::lseek(fd_, 0, SEEK_END);
        ssize_t wrote;
        // A write that returns -1 with EINTR has stored nothing, so repeating it cannot double the
        // line.
        do {
            wrote = ::write(fd_, line.data(), line.size());
        } while (wrote < 0 && errno == EINTR);
        if (wrote != static_cast<ssize_t>(line.size())) {
            std::string reason = wrote < 0 ? systemError(file_, "cannot append")
                                           : file_.string() + ": cannot append: the disk took only part of a line";
            // A part of a line is no entry; leave the file as it was.
            if (wrote > 0 && before >= 0) (void)::ftruncate(fd_, before);
            return Error{reason};
        }
    }
    // Flushed after the file lock is released, so other processes can append while this one waits
    // for the disk.
    if (::fdatasync(fd_) != 0) return Error{systemError(file_, "cannot flush")};
    return Done{};
}

// Entries reach `take` as they are parsed, so a caller may already have received some when a later
// line brings an error.
Result<bool> readManifest(const std::filesystem::path& file, const std::function<void(ManifestEntry&&)>& take) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{file.string() + ": cannot open the manifest: " + std::strerror(errno)};
    bool tornTail = false;
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        number += 1;
        // getline meets the end of the file only when no newline ended the line. After a closing
        // newline it succeeds without eof, and the next call fails and ends the loop.
        if (in.eof()) {  // the last line, and no newline closed it
            tornTail = true;
            break;
        }
        // Blank lines are passed over but still counted, so the number in an error matches the
        // line in the file.
        if (line.empty()) continue;
        Result<ManifestEntry> entry = parseManifestLine(line);
        if (!entry)
            return Error{file.string() + ": line " + std::to_string(number) + ": " + entry.error().message};
        take(std::move(*entry));
    }
    if (in.bad()) return Error{file.string() + ": cannot read the manifest"};
    return tornTail;
}

Result<ManifestContents> readManifest(const std::filesystem::path& file) {
    ManifestContents contents;
    Result<bool> read = readManifest(file, [&](ManifestEntry&& e) { contents.entries.push_back(std::move(e)); });
    if (!read) return read.error();
    contents.tornTail = *read;
    return contents;
}

ManifestIndex::ManifestIndex(std::span<const ManifestEntry> entries) {
    // Later entries replace earlier ones with the same input, so the span must be in file order.
    for (const ManifestEntry& entry : entries) last_.insert_or_assign(entry.input, entry);
}

void ManifestIndex::add(ManifestEntry&& entry) {
    // The key is a copy because the entry moves into the map whole and must keep its own input.
    std::string input = entry.input;
    last_.insert_or_assign(std::move(input), std::move(entry));
}

// The pointer leads into the map; a later add for the same input overwrites the entry it points
// to.
const ManifestEntry* ManifestIndex::last(std::string_view input) const {
    auto found = last_.find(std::string(input));
    return found == last_.end() ? nullptr : &found->second;
}

// Checks run from cheap to costly: the recorded fields are compared first, and outputDigest is
// called only when all of them match. The reasons are string literals, so the returned view stays
// valid.
ResumeDecision decideResume(const ManifestEntry* last, const ResumeTarget& target, const OutputDigest& outputDigest) {
    if (last == nullptr) return {false, "new"};
    if (last->status == ConversionStatus::failed) return {false, "failed before"};
    if (last->status == ConversionStatus::skipped) return {false, "not converted before"};
    if (last->inputSha256 != target.inputSha256) return {false, "changed since"};
    if (last->output != target.output || last->format != target.format || last->charset != target.charset)
        return {false, "converted to another output before"};
    std::optional<std::string> now = outputDigest(last->output);
    if (!now) return {false, "output missing"};
    if (*now != last->outputSha256) return {false, "output changed since"};
    return {true, "done"};
}

}  // namespace iwphost
