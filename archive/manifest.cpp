#include "archive/manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "host/regular_file.h"

namespace iwphost {

using nlohmann::json;

namespace {

constexpr std::string_view statusNames[] = {"converted", "converted-with-warnings", "failed", "skipped"};

std::string systemError(const std::filesystem::path& file, const char* what) {
    return file.string() + ": " + what + ": " + std::strerror(errno);
}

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
    for (unsigned char c : path) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return json{{"hex", hex}};
}

json textOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Every field is read by its own rule, and a value of the wrong type or out of range is
// an error naming the field: an entry is read back as exactly what was written, or not
// at all. A field that is absent takes its empty value, as in lines written by hand.
using FieldError = std::optional<std::string>;

// Appended piece by piece: at -O3, g++ 12 misreads the chain of operator+ as an
// overlapping copy (-Wrestrict).
FieldError bad(const char* field, const std::string& what) {
    std::string message = "\"";
    message += field;
    message += "\" ";
    message += what;
    return message;
}

FieldError readPath(const json& object, const char* field, std::string& into) {
    into.clear();
    if (!object.contains(field) || object[field].is_null()) return std::nullopt;
    const json& value = object[field];
    if (value.is_string()) {
        into = value.get<std::string>();
    } else {
        if (!value.is_object() || value.size() != 1 || !value.contains("hex") || !value["hex"].is_string())
            return bad(field, "is neither a string nor {\"hex\": ...}");
        const std::string& hex = value["hex"].get_ref<const std::string&>();
        if (hex.empty() || hex.size() % 2 != 0) return bad(field, "has a bad hex form");
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
            if (high < 0 || low < 0) return bad(field, "has a bad hex digit");
            into += static_cast<char>(high * 16 + low);
        }
    }
    if (into.find('\0') != std::string::npos) return bad(field, "holds a NUL byte, which no path can");
    return std::nullopt;
}

FieldError readText(const json& object, const char* field, std::string& into) {
    into.clear();
    if (!object.contains(field) || object[field].is_null()) return std::nullopt;
    if (!object[field].is_string()) return bad(field, "is not a string");
    into = object[field].get<std::string>();
    return std::nullopt;
}

FieldError readSha256(const json& object, const char* field, std::string& into) {
    if (FieldError e = readText(object, field, into)) return e;
    if (into.empty() && !(object.contains(field) && object[field].is_string())) return std::nullopt;
    if (into.size() != 64 || into.find_first_not_of("0123456789abcdef") != std::string::npos)
        return bad(field, "is not a SHA-256 of 64 hex digits");
    return std::nullopt;
}

FieldError readCount(const json& object, const char* field, uint64_t& into) {
    into = 0;
    if (!object.contains(field)) return std::nullopt;
    // A count is written as a whole number; 1e300, -1 or 2.5 is none, and the JSON
    // library's conversion of such a number would be undefined.
    if (!object[field].is_number_unsigned()) return bad(field, "is not a whole number from 0 to 2^64 - 1");
    into = object[field].get<uint64_t>();
    return std::nullopt;
}

// Longer than any conversion takes: what lies beyond cannot be written back as a number.
constexpr double longestDuration = 1e9;

FieldError readDuration(const json& object, const char* field, double& into) {
    into = 0;
    if (!object.contains(field)) return std::nullopt;
    const json& value = object[field];
    if (value.is_number_float()) {
        into = value.get<double>();
    } else if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(longestDuration)) into = -1;
        else into = static_cast<double>(value.get<uint64_t>());
    } else if (!value.is_number()) {
        return bad(field, "is not a number");
    } else {
        into = -1;  // a negative whole number
    }
    if (!(into >= 0 && into <= longestDuration)) return bad(field, "is not a number of seconds from 0 to 1e9");
    return std::nullopt;
}

FieldError readWarnings(const json& object, std::vector<std::string>& into) {
    into.clear();
    if (!object.contains("warnings") || object["warnings"].is_null()) return std::nullopt;
    const json& value = object["warnings"];
    if (!value.is_array()) return bad("warnings", "is not a list");
    for (const json& warning : value) {
        if (!warning.is_string()) return bad("warnings", "holds something that is not a string");
        into.push_back(warning.get<std::string>());
    }
    return std::nullopt;
}

// The start of every line this tool writes. A last line without its newline is a torn
// entry only when it starts so; anything else is not a manifest's.
constexpr std::string_view entryStart = "{\"input\":";

bool startsAsAnEntry(std::string_view line) {
    const size_t n = std::min(line.size(), entryStart.size());
    return line.substr(0, n) == entryStart.substr(0, n);
}

// Offset just past the last newline before `end`, reading backwards; 0 when there is none.
Result<off_t> endOfLastWholeLine(int fd, off_t end, const std::filesystem::path& file) {
    char piece[4096];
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

namespace {

std::string lineOf(const ManifestEntry& entry) {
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
    line += '\n';
    return line;
}

// The largest n from 0 to `count` for which fits(n) holds, where fits holds up to some n
// and not beyond; nothing when fits(0) does not hold.
template <typename Fits>
std::optional<size_t> largestFitting(size_t count, const Fits& fits) {
    if (!fits(0)) return std::nullopt;
    size_t low = 0, high = count;  // fits(low) holds
    while (low < high) {
        const size_t middle = low + (high - low + 1) / 2;
        if (fits(middle)) low = middle;
        else high = middle - 1;
    }
    return low;
}

}  // namespace

std::string manifestLine(const ManifestEntry& entry) {
    std::string line = lineOf(entry);
    if (line.size() <= manifestLineLimit) return line;
    // A document with damage in each of its streams can say more than a line holds: the
    // first warnings stay, and the last one counts those left out.
    auto keeping = [&](size_t warnings, size_t errorBytes) {
        ManifestEntry shorter = entry;
        shorter.warnings.resize(warnings);
        if (warnings < entry.warnings.size())
            shorter.warnings.push_back(std::to_string(entry.warnings.size() - warnings) +
                                       " more warnings are left out of the manifest");
        if (errorBytes < entry.error.size()) shorter.error = entry.error.substr(0, errorBytes) + " [shortened]";
        return lineOf(shorter);
    };
    const size_t wholeError = entry.error.size();
    if (auto warnings = largestFitting(entry.warnings.size(),
                                       [&](size_t n) { return keeping(n, wholeError).size() <= manifestLineLimit; }))
        return keeping(*warnings, wholeError);
    if (auto errorBytes = largestFitting(wholeError,
                                         [&](size_t n) { return keeping(0, n).size() <= manifestLineLimit; }))
        return keeping(0, *errorBytes);
    return {};
}

Result<ManifestEntry> parseManifestLine(std::string_view line) {
    json object = json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return Error{"not a JSON object"};
    ManifestEntry entry;
    if (!object.contains("input")) return Error{"no \"input\""};
    if (FieldError e = readPath(object, "input", entry.input)) return Error{*e};
    if (entry.input.empty()) return Error{"an empty \"input\""};
    if (!object.contains("status") || !object["status"].is_string()) return Error{"no \"status\""};
    const std::string& statusName = object["status"].get_ref<const std::string&>();
    auto status = conversionStatusNamed(statusName);
    if (!status) return Error{"an unknown status \"" + statusName + "\""};
    entry.status = *status;
    for (FieldError e :
         {readCount(object, "input_size", entry.inputSize), readSha256(object, "input_sha256", entry.inputSha256),
          readPath(object, "output", entry.output), readSha256(object, "output_sha256", entry.outputSha256),
          readText(object, "format", entry.format), readText(object, "charset", entry.charset),
          readWarnings(object, entry.warnings), readText(object, "error", entry.error),
          readCount(object, "text_streams", entry.textStreams), readCount(object, "characters", entry.characters),
          readDuration(object, "duration_s", entry.durationSeconds),
          readText(object, "tool_version", entry.toolVersion), readText(object, "filter_version", entry.filterVersion)})
        if (e) return Error{*e};
    return entry;
}

namespace {

// A reason of openRegularFile, told of the manifest: "cannot open the manifest: ...",
// "the manifest is a FIFO, not a regular file".
std::string aboutTheManifest(const std::string& why) {
    if (why.starts_with("is ")) return "the manifest " + why;
    const size_t colon = why.find(':');
    if (colon == std::string::npos) return why;
    return why.substr(0, colon) + " the manifest" + why.substr(colon);
}

// Reads the manifest open on `fd` from its start, handing each entry to `take`; whether
// a torn last line was ignored. *notAManifest tells a file that holds something else from
// one that cannot be read.
Result<bool> readEntries(int fd, const std::filesystem::path& file, const EntryTaker& take, bool* notAManifest) {
    auto notOne = [&](size_t number, const std::string& what) {
        if (notAManifest != nullptr) *notAManifest = true;
        return Error{file.string() + ": line " + std::to_string(number) + ": " + what};
    };
    LineReader lines(fd, manifestLineLimit - 1);
    std::string line;
    for (;;) {
        switch (lines.next(line)) {
            case LineReader::Got::end: return false;
            case LineReader::Got::failed:
                return Error{file.string() + ": cannot read the manifest: " + std::strerror(lines.error())};
            case LineReader::Got::tooLong:
                return notOne(lines.number(),
                              "longer than a manifest line may be (" + std::to_string(manifestLineLimit) + " bytes)");
            case LineReader::Got::line: break;
        }
        if (lines.unterminated()) {  // the last line, and no newline closed it
            if (!startsAsAnEntry(line)) return notOne(lines.number(), "not a JSON object");
            return true;
        }
        if (line.empty()) continue;
        Result<ManifestEntry> entry = parseManifestLine(line);
        if (!entry) return notOne(lines.number(), entry.error().message);
        if (take) take(std::move(*entry));
    }
}

}  // namespace

Result<std::unique_ptr<ManifestWriter>> ManifestWriter::open(const std::filesystem::path& file, const EntryTaker& take,
                                                             bool* refused) {
    bool refusal = false;
    if (refused != nullptr) *refused = false;
    auto refuse = [&](const std::string& why) {
        if (refused != nullptr) *refused = true;
        return Error{file.string() + ": " + why};
    };
    // A new file is made with O_EXCL, so that a file that appears meanwhile is read as
    // an existing one; a name that neither exists nor can be made is the open's error.
    OpenedFile opened;
    bool created = false;
    for (int attempt = 0;; ++attempt) {
        struct stat named {};
        if (::stat(file.c_str(), &named) == 0) {
            // Before an open for writing, which a device could take as a command.
            if (!S_ISREG(named.st_mode)) return refuse("the manifest " + notRegularReason(named.st_mode));
            Result<OpenedFile> existing = openRegularFile(file, O_RDWR | O_APPEND);
            if (!existing) {
                const std::string& why = existing.error().message;
                if (why.starts_with("is ")) return refuse(aboutTheManifest(why));  // replaced meanwhile
                return Error{file.string() + ": " + aboutTheManifest(why)};
            }
            opened = std::move(*existing);
            break;
        }
        opened.fd = FileDescriptor(
            ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644));
        if (opened.fd.get() >= 0 && ::fstat(opened.fd.get(), &opened.status) == 0) {
            created = true;
            break;
        }
        if (opened.fd.get() >= 0 || errno != EEXIST || attempt > 0)
            return Error{systemError(file, "cannot open the manifest")};
    }
    if (::flock(opened.fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return refuse("another run holds the manifest; one run at a time may write to it");
        return Error{systemError(file, "cannot lock the manifest")};
    }
    // Read through before anything is written: a file that is not a manifest (a notes
    // file, an input named by mistake) is left exactly as it was.
    if (!created) {
        Result<bool> read = readEntries(opened.fd.get(), file, take, &refusal);
        if (!read) {
            if (!refusal) return read.error();
            return refuse(read.error().message.substr(file.string().size() + 2) +
                          "; it is not a manifest, and is left as it is");
        }
    } else {
        syncDirectoryOf(file);
    }
    const FileId id{static_cast<uint64_t>(opened.status.st_dev), static_cast<uint64_t>(opened.status.st_ino)};
    return std::unique_ptr<ManifestWriter>(new ManifestWriter(file, opened.fd.release(), id));
}

ManifestWriter::~ManifestWriter() { ::close(fd_); }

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
    if (line.empty())
        return Error{file_.string() + ": the entry of " + entry.input + " is too long for a manifest line"};
    std::lock_guard guard(mutex_);
    {
        Result<Done> cut = cutTornTail();
        if (!cut) return cut;
        off_t before = ::lseek(fd_, 0, SEEK_END);
        ssize_t wrote;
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
    if (::fdatasync(fd_) != 0) return Error{systemError(file_, "cannot flush")};
    return Done{};
}

Result<bool> readManifest(const std::filesystem::path& file, const EntryTaker& take) {
    Result<OpenedFile> opened = openRegularFile(file, O_RDONLY);
    if (!opened) return Error{file.string() + ": " + aboutTheManifest(opened.error().message)};
    return readEntries(opened->fd.get(), file, take, nullptr);
}

Result<ManifestContents> readManifest(const std::filesystem::path& file) {
    ManifestContents contents;
    Result<bool> read = readManifest(file, [&](ManifestEntry&& e) { contents.entries.push_back(std::move(e)); });
    if (!read) return read.error();
    contents.tornTail = *read;
    return contents;
}

ManifestIndex::ManifestIndex(std::span<const ManifestEntry> entries) {
    for (const ManifestEntry& entry : entries) last_.insert_or_assign(entry.input, entry);
}

void ManifestIndex::add(ManifestEntry&& entry) {
    std::string input = entry.input;
    last_.insert_or_assign(std::move(input), std::move(entry));
}

const ManifestEntry* ManifestIndex::last(std::string_view input) const {
    auto found = last_.find(std::string(input));
    return found == last_.end() ? nullptr : &found->second;
}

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
