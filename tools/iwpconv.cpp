// iwpconv: converts Wang IWP documents through the filter module, loaded the way a host
// loads it, into text, a trace of the host calls, or (with the librevenge writers) odt,
// fodt, html and librevenge's raw form, and through LibreOffice pdf (PDF/A-2) and docx;
// and describes what a file holds.
//
//   iwpconv [options] FILE...
//   iwpconv [options] -r DIR...
//   iwpconv info [--json] FILE...
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/buffer_option.h"
#include "host/charset.h"
#include "host/document_info.h"
#include "host/filter_module.h"
#include "host/filter_session.h"
#include "host/host_io.h"
#include "host/output_formats.h"
#ifdef IWP_WITH_LIBREVENGE
#include "host/office_export.h"
#endif
#include "host/sink_routines.h"
#include "host/wang_probe.h"
#ifdef IWP_WITH_MANIFESTS
#include "host/batch.h"
#endif
#include "tools/atomic_output.h"

namespace {

namespace fs = std::filesystem;
using iwphost::Error;
using iwphost::Result;

constexpr const char* usage =
    "usage: iwpconv [options] FILE...\n"
    "       iwpconv [options] -r DIR...\n"
    "       iwpconv info [--json] [--force-format] FILE...\n"
    "\n"
    "Converts Wang IWP documents. Without -o or -d the output goes to standard output.\n"
    "\n"
    "  -f FORMAT          odt, fodt, html, pdf, docx, text, raw or trace (default: text)\n"
    "  -o FILE            the output of a single input ('-': standard output)\n"
    "  -d DIR             one output per input under DIR, mirroring the input tree, with\n"
    "                     the format's extension\n"
    "  -r                 the arguments are directories: convert every file below them\n"
    "  -j N               N conversions at once (default: the number of cores; for pdf\n"
    "                     and docx, each with a LibreOffice of its own, at most 4)\n"
    "  --charset NAME     the characters 128 to 255: latin1 (default) or cp437\n"
    "  --buffer-kb N      the filter's read buffer, in KB (1 to 65536; default 2)\n"
    "  --font NAME        the font of odt, fodt, html, pdf and docx (default: Liberation Mono,\n"
    "                     ten characters to the inch at 12 pt, as the ruler's columns are)\n"
    "  --font-size PT     its size in points, 4 to 72 (default: 12)\n"
    "  --soffice PATH     LibreOffice's program for pdf and docx (default: soffice on the PATH)\n"
    "  --office-timeout S the time LibreOffice may take for one document, in seconds\n"
    "                     (1 to 86400; default 120)\n"
    "  --force            replace existing outputs\n"
    "  --files-from FILE  read more inputs from FILE, one per line ('-': standard input)\n"
    "  --force-format     convert files that do not look like Wang IWP documents\n"
    "  --manifest FILE    append a JSON line per input to FILE as it finishes: paths, sizes,\n"
    "                     SHA-256 checksums, status, warnings and error\n"
    "  --resume           skip the inputs that the manifest shows converted from the same\n"
    "                     bytes into an output that is still as recorded; convert the rest,\n"
    "                     replacing their outputs\n"
    "  --shard K/N        convert only part K of N (1 <= K <= N) of the inputs, chosen by\n"
    "                     their paths below the tree\n"
    "  -m, --module PATH  the filter module (default: $IWPFILTER_MODULE, or the one built\n"
    "                     or installed with this program)\n"
    "  -q                 no progress bar and no closing summary\n"
    "  --json             (info) one JSON object per file, one per line\n"
    "  --version          this program's version, and the filter module's build date and time\n"
    "  --help\n"
    "\n"
    "Exit status: 0 when every input converted, 1 when some input failed or was damaged\n"
    "(the others are still converted), 2 for a usage error.\n";

struct Options {
    bool info = false;
    bool json = false;
    iwphost::Format format = iwphost::Format::text;
    std::optional<std::string> output;
    std::optional<fs::path> outDir;
    bool recursive = false;
    unsigned jobs = 0;
    const iwphost::Charset* charset = nullptr;
    std::optional<uint32_t> bufferKb;
    iwphost::PageFont font;
    std::string soffice;
    unsigned officeTimeout = 120;
    bool force = false;
    bool forceFormat = false;
    bool quiet = false;
    bool version = false;
    std::string module;
    std::vector<std::string> filesFrom;
    std::vector<std::string> arguments;
    std::string manifest;
    bool resume = false;
    std::string shard;
};

struct UsageError {
    std::string message;
};

// Diagnostics to stderr, one line each, never mixed with the progress bar.
class Reporter {
public:
    void line(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        if (progressShown_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "iwpconv: %s\n", text.c_str());
        progressShown_ = false;
    }
    void about(const fs::path& file, const std::string& reason) { line(file.string() + ": " + reason); }
    void progress(const std::string& bar) {
        std::lock_guard<std::mutex> guard(lock_);
        std::fprintf(stderr, "\r\033[K%s", bar.c_str());
        std::fflush(stderr);
        progressShown_ = true;
    }
    void endProgress() {
        std::lock_guard<std::mutex> guard(lock_);
        if (progressShown_) std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }

private:
    std::mutex lock_;
    bool progressShown_ = false;
};

Reporter reporter;

Result<unsigned long> numberOf(std::string_view what, const char* text, unsigned long low, unsigned long high) {
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v < low || v > high)
        return Error{std::string(what) + " must be a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'"};
    return v;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    o.module = iwphost::defaultModulePath(IWP_DEFAULT_MODULE);
    int first = 1;
    if (argc > 1 && std::string_view(argv[1]) == "info") {
        o.info = true;
        first = 2;
    }
    enum {
        optCharset = 1000, optBufferKb, optForce, optFilesFrom, optForceFormat, optJson, optVersion, optHelp,
        optManifest, optResume, optShard, optFont, optFontSize, optSoffice, optOfficeTimeout
    };
    static const option longOptions[] = {
        {"charset", required_argument, nullptr, optCharset},
        {"buffer-kb", required_argument, nullptr, optBufferKb},
        {"force", no_argument, nullptr, optForce},
        {"files-from", required_argument, nullptr, optFilesFrom},
        {"force-format", no_argument, nullptr, optForceFormat},
        {"json", no_argument, nullptr, optJson},
        {"module", required_argument, nullptr, 'm'},
        {"version", no_argument, nullptr, optVersion},
        {"help", no_argument, nullptr, optHelp},
        {"manifest", required_argument, nullptr, optManifest},
        {"resume", no_argument, nullptr, optResume},
        {"shard", required_argument, nullptr, optShard},
        {"font", required_argument, nullptr, optFont},
        {"font-size", required_argument, nullptr, optFontSize},
        {"soffice", required_argument, nullptr, optSoffice},
        {"office-timeout", required_argument, nullptr, optOfficeTimeout},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<char*> args(argv + first, argv + argc);
    args.insert(args.begin(), argv[0]);
    args.push_back(nullptr);
    const int count = static_cast<int>(args.size()) - 1;
    opterr = 0;
    optind = 1;
    int opt;
    while ((opt = getopt_long(count, args.data(), ":f:o:d:rj:m:qh", longOptions, nullptr)) != -1) {
        switch (opt) {
            case 'f': {
                auto f = iwphost::formatNamed(optarg);
                if (!f) throw UsageError{f.error().message};
                o.format = *f;
                break;
            }
            case 'o': o.output = optarg; break;
            case 'd': o.outDir = fs::path(optarg); break;
            case 'r': o.recursive = true; break;
            case 'j': {
                auto n = numberOf("-j", optarg, 1, iwpconv::AtomicOutput::maxSlots);
                if (!n) throw UsageError{n.error().message};
                o.jobs = static_cast<unsigned>(*n);
                break;
            }
            case 'm': o.module = optarg; break;
            case 'q': o.quiet = true; break;
            case optCharset: {
                auto c = iwphost::charsetNamed(optarg);
                if (!c) throw UsageError{c.error().message};
                o.charset = *c;
                break;
            }
            case optBufferKb: {
                auto n = numberOf("--buffer-kb", optarg, 1, 65536);
                if (!n) throw UsageError{n.error().message};
                o.bufferKb = static_cast<uint32_t>(*n);
                break;
            }
            case optForce: o.force = true; break;
            case optFont:
                if (*optarg == '\0') throw UsageError{"--font needs a font name"};
                o.font.name = optarg;
                break;
            case optFontSize: {
                char* end = nullptr;
                errno = 0;
                const double pt = std::strtod(optarg, &end);
                if (errno != 0 || end == optarg || *end != '\0' || !(pt >= 4 && pt <= 72))
                    throw UsageError{std::string("--font-size must be a size in points from 4 to 72, not '") + optarg + "'"};
                o.font.sizePoints = pt;
                break;
            }
            case optSoffice: o.soffice = optarg; break;
            case optOfficeTimeout: {
                auto n = numberOf("--office-timeout", optarg, 1, 86400);
                if (!n) throw UsageError{n.error().message};
                o.officeTimeout = static_cast<unsigned>(*n);
                break;
            }
            case optFilesFrom: o.filesFrom.push_back(optarg); break;
            case optForceFormat: o.forceFormat = true; break;
            case optJson: o.json = true; break;
            case optManifest: o.manifest = optarg; break;
            case optResume: o.resume = true; break;
            case optShard: o.shard = optarg; break;
            case optVersion: o.version = true; break;
            case 'h':
            case optHelp: std::fputs(usage, stdout); std::exit(0);
            case ':': throw UsageError{std::string("option ") + args[static_cast<size_t>(optind) - 1] + " needs a value"};
            default: throw UsageError{std::string("unknown option ") + args[static_cast<size_t>(optind) - 1]};
        }
    }
    for (int i = optind; i < count; ++i) o.arguments.push_back(args[static_cast<size_t>(i)]);
    if (o.charset == nullptr) o.charset = *iwphost::charsetNamed("latin1");
    // Each pdf or docx worker keeps a LibreOffice of its own (some 160 MB), so those
    // formats take at most four by default.
    if (o.jobs == 0 && iwphost::isOfficeFormat(o.format)) o.jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    if (o.jobs == 0) o.jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 64u);
    if (o.json && !o.info) throw UsageError{"--json goes with info"};
    if (o.info && (o.output || o.outDir)) throw UsageError{"info writes to standard output only: no -o or -d"};
    if (o.output && o.outDir) throw UsageError{"-o and -d do not go together"};
    return o;
}

struct Input {
    fs::path path;
    fs::path relative;  // its place below the output directory, without the new extension
};

// The place of an input named on the command line below -d: its own relative path when
// it stays inside the current directory, its name otherwise.
fs::path placeOf(const fs::path& given) {
    fs::path normal = given.lexically_normal();
    if (normal.is_relative() && !normal.empty() && *normal.begin() != "..") return normal;
    return normal.filename();
}

struct Gathered {
    std::vector<Input> inputs;
    bool failed = false;
};

// skip: a directory not to descend into (the output directory, when it lies in a tree).
void addArgument(const std::string& arg, bool recursive, const std::optional<fs::path>& skip, Gathered& g) {
    const fs::path path(arg);
    std::error_code ec;
    if (recursive && fs::is_directory(path, ec)) {
        std::vector<Input> found;
        fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code same;
            if (skip && it->is_directory(same) && fs::equivalent(it->path(), *skip, same)) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(ec)) found.push_back({it->path(), it->path().lexically_relative(path)});
        }
        if (ec) {
            reporter.about(path, "cannot read the directory: " + ec.message());
            g.failed = true;
        }
        std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
        g.inputs.insert(g.inputs.end(), found.begin(), found.end());
        return;
    }
    g.inputs.push_back({path, placeOf(path)});
}

Result<std::vector<std::string>> linesOf(const std::string& source) {
    std::vector<std::string> lines;
    std::FILE* in = source == "-" ? stdin : std::fopen(source.c_str(), "r");
    if (in == nullptr) return Error{source + ": cannot open: " + std::strerror(errno)};
    std::string line;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    if (in != stdin) std::fclose(in);
    return lines;
}

// Files up to this size are read whole, with one read, and converted from memory: the
// Wang IWP test, the description and the filter's reads then cost no further read call.
constexpr uint64_t wholeFileBytes = 64 * 1024;

// The input file, checked and open.
struct OpenInput {
    int fd = -1;
    uint64_t size = 0;
    std::vector<uint8_t> bytes;  // the whole file, when it is small
    mutable int readError = 0;   // errno of a read that failed, which reads as the file's end
    ~OpenInput() {
        if (fd >= 0) ::close(fd);
    }
    iwphost::ReadAt readAt() const {
        return bytes.empty() ? fromFile() : iwphost::readAtBytes(bytes);
    }
    iwphost::ReadAt fromFile() const {
        return [this](uint64_t offset, std::span<uint8_t> into) -> size_t {
            size_t done = 0;
            while (done < into.size()) {
                ssize_t got = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) readError = errno;
                if (got <= 0) break;
                done += static_cast<size_t>(got);
            }
            return done;
        };
    }
};

// Opens the input and applies the Wang IWP test; the reason it cannot be converted.
Result<std::unique_ptr<OpenInput>> openInput(const fs::path& path, bool forceFormat, bool recursive) {
    auto in = std::make_unique<OpenInput>();
    in->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in->fd < 0) return Error{std::string("cannot open: ") + std::strerror(errno)};
    struct stat st {};
    if (::fstat(in->fd, &st) != 0) return Error{std::string("cannot read: ") + std::strerror(errno)};
    if (S_ISDIR(st.st_mode)) return Error{recursive ? "is a directory" : "is a directory (-r converts a tree)"};
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    in->size = static_cast<uint64_t>(st.st_size);
    // A read of the first bytes tells an unreadable file from a readable one now, rather
    // than as an empty document later.
    uint8_t probe = 0;
    if (::pread(in->fd, &probe, 1, 0) < 0) return Error{std::string("cannot read: ") + std::strerror(errno)};
    if (in->size == 0) return Error{"the file is empty"};
    if (in->size <= wholeFileBytes) {
        in->bytes.resize(in->size);
        in->bytes.resize(in->fromFile()(0, in->bytes));
        if (in->readError != 0) return Error{std::string("cannot read: ") + std::strerror(in->readError)};
        // What was read is the document, should the file have changed since fstat.
        in->size = in->bytes.size();
        if (in->size == 0) return Error{"the file is empty"};
    }
    iwphost::ProbeResult wang = iwphost::probeWangIwp(in->readAt(), in->size);
    if (in->readError != 0) return Error{std::string("cannot read: ") + std::strerror(in->readError)};
    if (!wang.isWangIwp && !forceFormat)
        return Error{"not a Wang IWP document: " + wang.reason + " (--force-format converts it anyway)"};
    return in;
}

// The HostIo the filter reads the input through: over the bytes already read, which it
// takes from `in`, when the file was small; else over the file.
Result<std::unique_ptr<iwphost::LoggedHostIo>> hostIoOf(OpenInput& in, const fs::path& path) {
    if (!in.bytes.empty()) return iwphost::memoryHostIo(std::move(in.bytes), {.keepLog = false});
    return iwphost::fileHostIo(path, {.keepLog = false});
}

enum class Outcome { converted, damaged, failed, doneBefore };

struct Totals {
    std::atomic<size_t> done{0}, converted{0}, damaged{0}, failed{0}, withoutText{0}, doneBefore{0};
};

// What one conversion found, for the manifest.
struct Detail {
    std::string error;
    std::vector<std::string> warnings;
    bool kept = false;  // the output was there already, and was kept
    size_t streams = 0;
    size_t characters = 0;
};

class Converter {
public:
    Converter(const Options& o, const iwphost::FilterApi& api) : o_(o), api_(api) {}

    // Checks made before any conversion starts: targets that collide, and targets that
    // are inputs.
    void planTargets(const std::vector<Input>& inputs, unsigned workers) {
        targets_.resize(inputs.size());
        refusal_.resize(inputs.size());
        for (size_t k = 0; k < inputs.size(); ++k) {
            if (o_.outDir) {
                fs::path t = *o_.outDir / inputs[k].relative;
                t.replace_extension(std::string(iwphost::formatInfo(o_.format).extension));
                targets_[k] = t;
            } else if (o_.output && *o_.output != "-") {
                targets_[k] = *o_.output;
            }
        }
        // The canonical paths cost a few file-system calls each: for a batch of
        // thousands they are found on all the workers, the checks below stay in order.
        std::vector<fs::path> inputCanonical(inputs.size()), targetCanonical(inputs.size());
        std::atomic<size_t> next{0};
        auto resolve = [&] {
            for (size_t k; (k = next.fetch_add(1)) < inputs.size();) {
                inputCanonical[k] = canonicalOf(inputs[k].path);
                if (!targets_[k].empty()) targetCanonical[k] = canonicalOf(targets_[k]);
            }
        };
        std::vector<std::thread> pool;
        for (unsigned w = 1; w < workers; ++w) pool.emplace_back(resolve);
        resolve();
        for (std::thread& t : pool) t.join();

        const std::set<fs::path> inputPaths(inputCanonical.begin(), inputCanonical.end());
        std::map<fs::path, fs::path> firstFor;
        for (size_t k = 0; k < inputs.size(); ++k) {
            if (targets_[k].empty()) continue;  // standard output
            const fs::path& c = targetCanonical[k];
            if (inputPaths.count(c) != 0) {
                refusal_[k] = "the output " + targets_[k].string() + " would overwrite an input";
            } else if (auto [it, fresh] = firstFor.emplace(c, inputs[k].path); !fresh) {
                refusal_[k] = "its output " + targets_[k].string() + " is also that of " + it->second.string();
            }
        }
    }

#ifdef IWP_WITH_MANIFESTS
    void keepBatch(iwphost::Batch* batch, std::string toolVersion, std::string filterVersion) {
        batch_ = batch;
        toolVersion_ = std::move(toolVersion);
        filterVersion_ = std::move(filterVersion);
    }
    bool inShard(const Input& input) const { return batch_ == nullptr || batch_->inShard(input.relative); }
    const fs::path& targetOf(size_t index) const { return targets_[index]; }
    // Set when the manifest could not be written: the batch stops, as its proof is broken.
    std::atomic<bool> manifestFailed{false};
#endif

    Outcome convert(const Input& input, size_t index, size_t slot) {
        Detail detail;
#ifdef IWP_WITH_MANIFESTS
        if (batch_ != nullptr) return convertAndRecord(input, index, slot);
#endif
        return convertFile(input, index, slot, false, detail);
    }

#ifdef IWP_WITH_LIBREVENGE
    void useOffice(const iwphost::OfficeSetup& setup, unsigned workers) {
        officeSetup_ = setup;
        office_.resize(workers);
    }
#endif
    // A worker's LibreOffice ends when the worker has no more to do, on every worker at once.
    void releaseSlot(size_t slot) {
#ifdef IWP_WITH_LIBREVENGE
        if (slot < office_.size()) office_[slot].reset();
#else
        (void)slot;
#endif
    }

    Totals totals;

private:
#ifdef IWP_WITH_MANIFESTS
    // The input's line goes to the manifest after its output is in place, so that a line
    // is only ever written for a conversion that is complete.
    Outcome convertAndRecord(const Input& input, size_t index, size_t slot) {
        const fs::path& target = targets_[index];
        const std::string_view format = iwphost::formatInfo(o_.format).name;
        const auto started = std::chrono::steady_clock::now();
        iwphost::InputPlan plan = batch_->plan(input.path.string(), target.string(), format, o_.charset->name);
        if (!plan.convert) return Outcome::doneBefore;
        Detail detail;
        const Outcome outcome = convertFile(input, index, slot, batch_->resuming(), detail);

        iwphost::ManifestEntry entry;
        entry.input = input.path.string();
        entry.inputSize = plan.input.size;
        entry.inputSha256 = plan.input.sha256;
        entry.format = format;
        entry.charset = o_.charset->name;
        entry.status = outcome == Outcome::converted ? iwphost::ConversionStatus::converted
                       : outcome == Outcome::damaged ? iwphost::ConversionStatus::convertedWithWarnings
                       : detail.kept                 ? iwphost::ConversionStatus::skipped
                                                     : iwphost::ConversionStatus::failed;
        if (!target.empty() && (outcome != Outcome::failed || detail.kept)) {
            entry.output = target.string();
            if (auto digest = iwphost::digestFile(target)) entry.outputSha256 = digest->sha256;
        }
        if (outcome == Outcome::converted && !detail.warnings.empty())
            entry.status = iwphost::ConversionStatus::convertedWithWarnings;
        entry.warnings = std::move(detail.warnings);
        entry.error = std::move(detail.error);
        entry.textStreams = detail.streams;
        entry.characters = detail.characters;
        entry.durationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        entry.toolVersion = toolVersion_;
        entry.filterVersion = filterVersion_;
        if (auto recorded = batch_->record(entry); !recorded) {
            if (!manifestFailed.exchange(true)) reporter.line(recorded.error().message + "; the batch stops");
            return Outcome::failed;
        }
        return outcome;
    }
#endif

    // replace: an existing output is replaced, as --force does; a resumed run replaces
    // the outputs of the inputs it converts again.
    Outcome convertFile(const Input& input, size_t index, size_t slot, bool replace, Detail& detail) {
        replace = replace || o_.force;
        auto fail = [&](const std::string& reason) {
            reporter.about(input.path, reason);
            detail.error = reason;
            return Outcome::failed;
        };
        if (!refusal_[index].empty()) return fail(refusal_[index]);
        auto opened = openInput(input.path, o_.forceFormat, o_.recursive);
        if (!opened) return fail(opened.error().message);
        const iwphost::DocumentInfo described = iwphost::describeDocument((*opened)->readAt(), (*opened)->size);

        const fs::path& target = targets_[index];
        std::unique_ptr<iwpconv::AtomicOutput> file;
        if (!target.empty()) {
            std::error_code ec;
            const bool exists = fs::exists(target, ec);
            if (exists && !replace) {
                detail.kept = true;
                return fail(target.string() + " exists (--force replaces it)");
            }
            // Another name of the input itself, such as a hard link.
            if (exists && fs::equivalent(target, input.path, ec))
                return fail("the output " + target.string() + " would overwrite an input");
            if (fs::create_directories(target.parent_path().empty() ? "." : target.parent_path(), ec); ec)
                return fail("cannot create " + target.parent_path().string() + ": " + ec.message());
            auto created = iwpconv::AtomicOutput::create(target, slot);
            if (!created) return fail(created.error().message);
            file = std::move(*created);
        }
        std::ostream& out = file ? file->stream() : std::cout;

        auto hostIo = hostIoOf(**opened, input.path);
        if (!hostIo) return fail(hostIo.error().message);
        std::unique_ptr<iwphost::LoggedHostIo> io = std::move(*hostIo);
        auto writer = writerFor(input, out, slot);
        if (!writer) return fail(writer.error().message);
        auto run = iwphost::runConversion(api_, io->hostIo(), **writer,
                                          {.registrations = iwphost::registrationsFor(o_.format)});
        if (!run) return fail(run.error().message);
        // The filter reads a failed read as the end of the document: the output would be
        // cut short, so none is left.
        if (const int e = std::max(io->fileReadError(), (*opened)->readError); e != 0)
            return fail(std::string("cannot read: ") + std::strerror(e));
        if (auto finished = (*writer)->finish(); !finished) return fail(finished.error().message);
        if (!(*writer)->faults().empty())
            return fail("the filter broke the host contract: " + (*writer)->faults().front());
        if (file) {
            if (auto committed = file->commit(replace); !committed) return fail(committed.error().message);
        } else if (!std::cout) {
            return fail("cannot write to standard output");
        }

        detail.streams = described.streams.size();
        detail.characters = (*writer)->charactersDelivered();
        if ((*writer)->charactersDelivered() == 0) {
            reporter.about(input.path, "warning: the document holds no text");
            detail.warnings.push_back("the document holds no text");
            totals.withoutText += 1;
        }
        for (const std::string& problem : described.problems) {
            reporter.about(input.path, "damaged: " + problem + "; converted as far as it goes");
            detail.warnings.push_back("damaged: " + problem);
        }
        return described.problems.empty() ? Outcome::converted : Outcome::damaged;
    }

    Result<std::unique_ptr<iwphost::DocumentWriter>> writerFor(const Input& input, std::ostream& out, size_t slot) {
#ifdef IWP_WITH_LIBREVENGE
        if (iwphost::isOfficeFormat(o_.format)) {
            if (slot >= office_.size()) return Error{"LibreOffice was not set up"};
            if (!office_[slot]) office_[slot] = std::make_unique<iwphost::OfficeBridge>(*officeSetup_);
            return iwphost::makeOfficeWriter(
                o_.format == iwphost::Format::pdf ? iwphost::OfficeFormat::pdf : iwphost::OfficeFormat::docx, out,
                *o_.charset, o_.font, *office_[slot],
                {.title = input.path.stem().string(), .source = input.path.filename().string()});
        }
#else
        (void)input;
        (void)slot;
#endif
        return iwphost::makeWriter(o_.format, out, *o_.charset, o_.font);
    }

    static fs::path canonicalOf(const fs::path& p) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(p, ec);
        return ec ? fs::absolute(p).lexically_normal() : c;
    }

    const Options& o_;
    const iwphost::FilterApi& api_;
#ifdef IWP_WITH_LIBREVENGE
    std::optional<iwphost::OfficeSetup> officeSetup_;
    std::vector<std::unique_ptr<iwphost::OfficeBridge>> office_;  // one per worker, started on first use
#endif
    std::vector<fs::path> targets_;
    std::vector<std::string> refusal_;
#ifdef IWP_WITH_MANIFESTS
    iwphost::Batch* batch_ = nullptr;
    std::string toolVersion_;
    std::string filterVersion_;
#endif
};

std::string progressBar(size_t done, size_t total, double seconds) {
    constexpr size_t width = 30;
    const size_t filled = total == 0 ? width : done * width / total;
    std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    char text[96];
    std::snprintf(text, sizeof text, "%zu/%zu files, %.1f files/s", done, total,
                  seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    return bar + text;
}

// Context for the manifest: the batch, and the versions each line names; and LibreOffice,
// for pdf and docx.
struct BatchContext {
#ifdef IWP_WITH_MANIFESTS
    iwphost::Batch* batch = nullptr;
    std::string filterVersion;
#endif
#ifdef IWP_WITH_LIBREVENGE
    std::optional<iwphost::OfficeSetup> office;
#endif
};

int runConversions(const Options& o, const iwphost::FilterApi& api, Gathered gathered, const BatchContext& context) {
    if (o.output && gathered.inputs.size() != 1) throw UsageError{"-o takes exactly one input"};
    const bool toStdout = !o.outDir && (!o.output || *o.output == "-");
    if (toStdout && iwphost::formatInfo(o.format).binary && ::isatty(STDOUT_FILENO))
        throw UsageError{"the " + std::string(iwphost::formatInfo(o.format).name) +
                         " format is binary: give -o or -d, or redirect standard output"};

    Converter converter(o, api);
    const std::vector<Input>& inputs = gathered.inputs;
    converter.planTargets(inputs, toStdout ? 1u : std::min<unsigned>(o.jobs, std::max<size_t>(inputs.size(), 1)));
    // The inputs of this run: all of them, or the shard's. Targets are planned over the
    // whole list, just above, so that every shard refuses the same colliding outputs.
    std::vector<size_t> todo;
#ifdef IWP_WITH_MANIFESTS
    if (context.batch != nullptr) {
        converter.keepBatch(context.batch, std::string("iwpconv ") + IWP_VERSION, context.filterVersion);
        for (size_t k = 0; k < inputs.size(); ++k)
            if (converter.inShard(inputs[k])) todo.push_back(k);
        if (context.batch->resuming()) {
            std::vector<fs::path> targets;
            for (size_t k : todo) targets.push_back(converter.targetOf(k));
            iwpconv::removeLeftoverTemporaries(targets);
        }
    } else
#endif
    {
        (void)context;
        for (size_t k = 0; k < inputs.size(); ++k) todo.push_back(k);
    }
    // Outputs to standard output keep the order of the inputs.
    const unsigned workers = toStdout ? 1u : std::min<unsigned>(o.jobs, std::max<size_t>(todo.size(), 1));
#ifdef IWP_WITH_LIBREVENGE
    if (context.office) converter.useOffice(*context.office, workers);
#endif
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };

    std::atomic<size_t> next{0};
    Totals& t = converter.totals;
    auto work = [&](size_t slot) {
        for (size_t n; (n = next.fetch_add(1)) < todo.size();) {
#ifdef IWP_WITH_MANIFESTS
            if (converter.manifestFailed.load()) {
                t.failed += 1;
                t.done += 1;
                continue;
            }
#endif
            const size_t k = todo[n];
            switch (converter.convert(inputs[k], k, slot)) {
                case Outcome::converted: t.converted += 1; break;
                case Outcome::damaged: t.damaged += 1; break;
                case Outcome::failed: t.failed += 1; break;
                case Outcome::doneBefore: t.doneBefore += 1; break;
            }
            t.done += 1;
        }
        converter.releaseSlot(slot);
    };
    const bool showProgress = o.outDir && !o.quiet && ::isatty(STDERR_FILENO);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) pool.emplace_back(work, w);
    if (showProgress) {
        while (t.done.load() < todo.size()) {
            reporter.progress(progressBar(t.done.load(), todo.size(), elapsed()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    for (std::thread& w : pool) w.join();
    if (showProgress) {
        reporter.progress(progressBar(t.done.load(), todo.size(), elapsed()));
        reporter.endProgress();
    }
    std::cout.flush();

    const size_t failed = t.failed + (gathered.failed ? 1 : 0);
    if (!o.quiet) {
        std::string summary = std::to_string(todo.size()) + (todo.size() == 1 ? " file: " : " files: ");
        if (t.doneBefore > 0) summary += std::to_string(t.doneBefore) + " done before, ";
        summary += std::to_string(t.converted + t.damaged) + " converted";
        if (t.damaged > 0) summary += ", " + std::to_string(t.damaged) + " of them damaged";
        if (t.withoutText > 0) summary += ", " + std::to_string(t.withoutText) + " without text";
        summary += ", " + std::to_string(t.failed) + " failed";
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, ", in %.2f s", elapsed());
        reporter.line(summary + seconds);
    }
    return failed > 0 || t.damaged > 0 ? 1 : 0;
}

nlohmann::json jsonOf(const fs::path& file, const iwphost::DocumentInfo& d, size_t characters) {
    nlohmann::json streams = nlohmann::json::array();
    for (const iwphost::StreamInfo& s : d.streams)
        streams.push_back({{"firstBlock", s.firstBlock},
                           {"chainBlocks", s.chainBlocks},
                           {"endMarker", s.endMarker},
                           {"textBytes", s.textBytes},
                           {"runPairs", s.runPairs},
                           {"runWindows", s.runWindows},
                           {"runTableClosed", s.runTableClosed},
                           {"formatLines", s.formatLines},
                           {"characters", s.characters}});
    return {{"file", file.string()},
            {"size", d.fileSize},
            {"headerWords",
             {{"256", d.headerWords[0]}, {"258", d.headerWords[1]}, {"260", d.headerWords[2]},
              {"262", d.headerWords[3]}, {"264", d.headerWords[4]}}},
            {"streams", streams},
            {"paragraphs", d.paragraphs},
            {"characters", characters},
            {"problems", d.problems}};
}

void printInfo(const fs::path& file, const iwphost::DocumentInfo& d, size_t characters) {
    std::printf("%s\n", file.c_str());
    std::printf("  size: %llu bytes, %llu blocks\n", static_cast<unsigned long long>(d.fileSize),
                static_cast<unsigned long long>((d.fileSize + 1023) / 1024));
    std::printf("  header words: 256=%u 258=%u 260=%u 262=%u 264=%u\n", d.headerWords[0], d.headerWords[1],
                d.headerWords[2], d.headerWords[3], d.headerWords[4]);
    std::printf("  text streams: %zu\n", d.streams.size());
    for (size_t k = 0; k < d.streams.size(); ++k) {
        const iwphost::StreamInfo& s = d.streams[k];
        std::printf("  stream %zu: first block %d, chain of %zu blocks, end marker %s, %zu text bytes\n", k + 1,
                    s.firstBlock, s.chainBlocks, s.endMarker ? "found" : "not found", s.textBytes);
        std::printf("            run table: %zu pairs in %zu windows%s; %zu format lines; %zu characters\n",
                    s.runPairs, s.runWindows, s.endMarker && !s.runTableClosed ? " (not closed)" : "",
                    s.formatLines, s.characters);
    }
    std::printf("  paragraphs: %zu, characters: %zu\n", d.paragraphs, characters);
    if (d.problems.empty()) std::printf("  problems: none\n");
    for (const std::string& p : d.problems) std::printf("  problem: %s\n", p.c_str());
}

int runInfo(const Options& o, const iwphost::FilterApi& api, const Gathered& gathered) {
    bool failed = gathered.failed;
    for (const Input& input : gathered.inputs) {
        auto opened = openInput(input.path, o.forceFormat, o.recursive);
        if (!opened) {
            reporter.about(input.path, opened.error().message);
            failed = true;
            continue;
        }
        iwphost::DocumentInfo d = iwphost::describeDocument((*opened)->readAt(), (*opened)->size);
        auto io = hostIoOf(**opened, input.path);
        if (!io) {
            reporter.about(input.path, io.error().message);
            failed = true;
            continue;
        }
        iwphost::CountingSink counts;
        if (auto run = iwphost::runConversion(api, (*io)->hostIo(), counts); !run) {
            reporter.about(input.path, run.error().message);
            failed = true;
            continue;
        }
        iwphost::addCounts(d, counts);
        if (o.json)
            std::cout << jsonOf(input.path, d, counts.characters()).dump() << '\n';
        else
            printInfo(input.path, d, counts.characters());
        std::cout.flush();
    }
    return failed ? 1 : 0;
}

// The filter module's build as VwGetInfo reports it: the file format it reads, and the
// date and time it was built.
struct FilterBuild {
    uint16_t formatId = 0;
    char date[12] = {};
    char time[9] = {};
};

std::optional<FilterBuild> filterBuildOf(const iwphost::FilterApi& api) {
    FilterBuild b;
    if (api.getInfo(b.date, infoBuildDate) == 0 || api.getInfo(b.time, infoBuildTime) == 0 ||
        api.getInfo(&b.formatId, infoFileFormatId) == 0)
        return std::nullopt;
    b.date[sizeof b.date - 1] = '\0';
    b.time[sizeof b.time - 1] = '\0';
    return b;
}

#ifdef IWP_WITH_MANIFESTS
std::string filterVersionOf(const iwphost::FilterApi& api) {
    auto b = filterBuildOf(api);
    if (!b) return "iwpfilter, build unknown";
    return "iwpfilter format " + std::to_string(b->formatId) + ", built " + b->date + " " + b->time;
}
#endif

// The program's version, then the filter module's, by what the module itself reports.
int printVersion(const Options& o) {
    std::printf("iwpconv %s\n", IWP_VERSION);
    std::fflush(stdout);
    auto module = iwphost::FilterModule::load(o.module);
    if (!module) {
        reporter.line(module.error().message);
        return 1;
    }
    const iwphost::FilterApi& api = (*module)->api();
    auto b = filterBuildOf(api);
    if (!b) {
        reporter.line(o.module + ": the filter module does not report its build");
        return 1;
    }
    // The file the system loaded, where the module was named by its file name alone.
    std::string path = o.module;
    Dl_info where{};
    if (::dladdr(reinterpret_cast<void*>(api.getInfo), &where) != 0 && where.dli_fname != nullptr) path = where.dli_fname;
    std::printf("filter module %s: built %s %s, file format %u\n", path.c_str(), b->date, b->time,
                static_cast<unsigned>(b->formatId));
    return 0;
}

#ifdef IWP_WITH_LIBREVENGE
// The bridge to LibreOffice, beside this program in the build tree, else where it is
// installed.
fs::path officeBridgePath() {
    std::error_code ec;
    const fs::path here = fs::read_symlink("/proc/self/exe", ec).parent_path();
    const fs::path built = here / "office_bridge.py";
    if (fs::is_regular_file(built, ec)) return built;
    return (here / IWP_BRIDGE_FROM_BIN / "office_bridge.py").lexically_normal();
}
#endif

int run(int argc, char** argv) {
    Options o = parseOptions(argc, argv);
    if (o.version) return printVersion(o);
#ifndef IWP_WITH_MANIFESTS
    if (!o.manifest.empty() || o.resume || !o.shard.empty())
        throw UsageError{"--manifest, --resume and --shard are not built in (they need OpenSSL's libcrypto)"};
#endif
    Gathered gathered;
    for (const std::string& arg : o.arguments) addArgument(arg, o.recursive, o.outDir, gathered);
    for (const std::string& source : o.filesFrom) {
        auto lines = linesOf(source);
        if (!lines) throw UsageError{lines.error().message};
        for (const std::string& line : *lines) addArgument(line, o.recursive, o.outDir, gathered);
    }
    if (o.arguments.empty() && o.filesFrom.empty()) throw UsageError{"no input files"};
    if (!o.info && !iwphost::isBuiltIn(o.format))
        throw UsageError{"the " + std::string(iwphost::formatInfo(o.format).name) +
                         " format is not built in (it needs librevenge; configure with IWP_WITH_LIBREVENGE=ON)"};

    BatchContext context;
#ifdef IWP_WITH_LIBREVENGE
    // Without LibreOffice nothing can be converted: said once, before any work.
    if (!o.info && iwphost::isOfficeFormat(o.format)) {
        auto office = iwphost::findOffice(
            {.soffice = o.soffice, .bridge = officeBridgePath(), .timeLimitSeconds = static_cast<double>(o.officeTimeout)});
        if (!office) {
            reporter.line("-f " + std::string(iwphost::formatInfo(o.format).name) + ": " + office.error().message);
            return 1;
        }
        context.office = std::move(*office);
    }
#endif
    auto module = iwphost::FilterModule::load(o.module);
    if (!module) {
        reporter.line(module.error().message);
        if (!o.info && !o.quiet)
            reporter.line(std::to_string(gathered.inputs.size()) + (gathered.inputs.size() == 1 ? " file" : " files") +
                          ": 0 converted, " + std::to_string(gathered.inputs.size()) + " failed");
        return 1;
    }
    // The buffer size is the one setting the module reads from outside; it is set once,
    // before any conversion starts.
    if (o.bufferKb) iwphost::setReadBufferKb(*o.bufferKb);
    if (o.info) return runInfo(o, (*module)->api(), gathered);
#ifdef IWP_WITH_MANIFESTS
    std::unique_ptr<iwphost::Batch> batch;
    if (!o.manifest.empty() || o.resume || !o.shard.empty()) {
        iwphost::BatchOptions options{.manifest = o.manifest, .resume = o.resume, .shard = std::nullopt};
        if (!o.shard.empty()) {
            auto shard = iwphost::parseShard(o.shard);
            if (!shard) throw UsageError{"--shard: " + shard.error().message};
            options.shard = *shard;
        }
        if (o.resume && o.manifest.empty()) throw UsageError{"--resume needs --manifest FILE"};
        auto opened = iwphost::Batch::open(options);
        if (!opened) {
            reporter.line(opened.error().message);
            return 1;
        }
        batch = std::move(*opened);
        context.batch = batch.get();
        context.filterVersion = filterVersionOf((*module)->api());
    }
#endif
    iwpconv::removeTemporariesOnSignal();
    return runConversions(o, (*module)->api(), std::move(gathered), context);
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "iwpconv: %s\n%s", e.message.c_str(), "Try 'iwpconv --help'.\n");
        return 2;
    }
}
