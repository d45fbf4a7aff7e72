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
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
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
#include "host/quoted_name.h"
#include "host/regular_file.h"
#ifdef IWP_WITH_LIBREVENGE
#include "host/office_export.h"
#endif
#include "host/sink_routines.h"
#include "host/wang_probe.h"
#ifdef IWP_WITH_MANIFESTS
#include "host/batch.h"
#endif
#include "tools/atomic_output.h"
#include "tools/output_cap.h"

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
    "  -f, --format FORMAT  odt, fodt, html, pdf, docx, text, raw or trace, in any case\n"
    "                       (default: text); odt, fodt and html take a single\n"
    "                       input to standard output\n"
    "  -o, --output FILE    the output of a single input ('-': standard output)\n"
    "  -d DIR               one output per input below DIR, at the input's path\n"
    "                       relative to its root, with the format's extension:\n"
    "                       with -r the root is the DIR argument it was found in\n"
    "                       (-r tree: tree/a/x.iwp gives DIR/a/x.txt); for an\n"
    "                       input named as an argument or in --files-from, the\n"
    "                       current folder when its path is relative and does\n"
    "                       not lead out with '..' (a/x.iwp and ./a/x.iwp give\n"
    "                       DIR/a/x.txt), else its own folder (/b/x.iwp and\n"
    "                       ../x.iwp give DIR/x.txt)\n"
    "  -r, --recursive      the arguments are directories: convert every file below them\n"
    "  -j, --jobs N         N conversions at once (default: the number of cores; for pdf\n"
    "                       and docx, each with a LibreOffice of its own, at most 4)\n"
    "  --charset NAME       the characters 128 to 255: latin1 (default) or cp437\n"
    "  --buffer-kb N        the filter's read buffer, in KB (1 to 65536; default 2)\n"
    "  --font NAME          the font of odt, fodt, html, pdf and docx (default: Liberation\n"
    "                       Mono, ten characters to the inch at 12 pt, as the ruler's\n"
    "                       columns are)\n"
    "  --font-size PT       its size in points, 4 to 72 (default: 12)\n"
    "  --soffice PATH       LibreOffice's program for pdf and docx (default: soffice on the\n"
    "                       PATH)\n"
    "  --office-timeout S   the time LibreOffice may take for one document, in seconds\n"
    "                       (1 to 86400; default 120)\n"
    "  --force              replace existing outputs (else they are kept, and skipped)\n"
    "  --files-from FILE    read more inputs from FILE, one per line ('-': standard input)\n"
    "  --force-format       convert files that do not look like Wang IWP documents\n"
    "  --max-output-ratio N fail a document whose output would pass N times the input's\n"
    "                       size, plus 1 MB (1 to 1000000; default 500)\n"
    "  --max-odf-mb N       the memory odt and fodt may take for one document, in MB (32\n"
    "                       to 1048576; default 256); a document that needs more fails\n"
    "  --manifest FILE      append a JSON line per input to FILE as it finishes: paths, sizes,\n"
    "                       SHA-256 checksums, status, warnings and error\n"
    "  --resume             skip the inputs that the manifest shows converted from the same\n"
    "                       bytes into an output that is still as recorded; convert the rest,\n"
    "                       replacing their outputs\n"
    "  --shard K/N          convert only part K of N (1 <= K <= N) of the inputs, chosen by\n"
    "                       their paths below the tree\n"
    "  -m, --module PATH    the filter module (default: $IWPFILTER_MODULE, or the one built\n"
    "                       or installed with this program)\n"
    "  -q, --quiet          no progress bar and no closing summary\n"
    "  -v, --verbose        a line for each input skipped because its output exists\n"
    "  --json               (info) one JSON object per file, one per line\n"
    "  --version            this program's version, and the filter module's build date and time\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 when every input converted or was skipped, 1 when some input failed or\n"
    "was damaged (the others are still converted), 2 for a usage error.\n";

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
    bool verbose = false;
    bool version = false;
    std::string module;
    std::vector<std::string> filesFrom;
    std::vector<std::string> arguments;
    std::string manifest;
    bool resume = false;
    std::string shard;
    uint64_t maxOutputRatio = 500;
    uint64_t maxOdfMb = 256;
};

struct UsageError {
    std::string message;
};

std::string quoted(const fs::path& file) { return iwphost::quotedName(file.native()); }

std::string counted(size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Diagnostics to stderr, one line each, never mixed with the progress bar.
class Reporter {
public:
    void line(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        if (progressShown_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "iwpconv: %s\n", text.c_str());
        progressShown_ = false;
    }
    void about(const fs::path& file, const std::string& reason) { line(quoted(file) + ": " + reason); }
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

// The number an option takes, or a usage error that says what it must be.
unsigned long numberOption(std::string_view what, const char* text, unsigned long low, unsigned long high) {
    auto n = numberOf(what, text, low, high);
    if (!n) throw UsageError{n.error().message};
    return *n;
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
        optManifest, optResume, optShard, optMaxOutputRatio, optMaxOdfMb, optFont, optFontSize, optSoffice,
        optOfficeTimeout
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
        {"output", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, 'f'},
        {"recursive", no_argument, nullptr, 'r'},
        {"jobs", required_argument, nullptr, 'j'},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"max-output-ratio", required_argument, nullptr, optMaxOutputRatio},
        {"max-odf-mb", required_argument, nullptr, optMaxOdfMb},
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
    while ((opt = getopt_long(count, args.data(), ":f:o:d:rj:m:qvh", longOptions, nullptr)) != -1) {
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
            case 'j':
                o.jobs = static_cast<unsigned>(numberOption("-j", optarg, 1, iwpconv::AtomicOutput::maxSlots));
                break;
            case 'm': o.module = optarg; break;
            case 'q': o.quiet = true; break;
            case 'v': o.verbose = true; break;
            case optCharset: {
                auto c = iwphost::charsetNamed(optarg);
                if (!c) throw UsageError{c.error().message};
                o.charset = *c;
                break;
            }
            case optBufferKb: o.bufferKb = static_cast<uint32_t>(numberOption("--buffer-kb", optarg, 1, 65536)); break;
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
            case optOfficeTimeout:
                o.officeTimeout = static_cast<unsigned>(numberOption("--office-timeout", optarg, 1, 86400));
                break;
            case optFilesFrom: o.filesFrom.push_back(optarg); break;
            case optForceFormat: o.forceFormat = true; break;
            case optJson: o.json = true; break;
            case optManifest: o.manifest = optarg; break;
            case optResume: o.resume = true; break;
            case optShard: o.shard = optarg; break;
            case optMaxOutputRatio:
                o.maxOutputRatio = numberOption("--max-output-ratio", optarg, 1, 1000000);
                break;
            case optMaxOdfMb: o.maxOdfMb = numberOption("--max-odf-mb", optarg, 32, 1048576); break;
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

// The time that SOURCE_DATE_EPOCH gives, for outputs that carry a date; none without it
// (or with a value that is no such number), so that outputs stay reproducible.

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

// A folder, or an entry of one, that the walk of a tree could not read: what it held is
// missing from the inputs, and the run says so and fails.
struct Unreadable {
    fs::path path;
    fs::path relative;  // below the tree, as an input's
    std::string reason;
};

struct Gathered {
    std::vector<Input> inputs;
    std::vector<Unreadable> unreadable;
    bool failed = false;
};

// The regular files below `root`, in path order. Links to folders are not followed; links
// to files are inputs. skip: a folder not to descend into (the output directory, when it
// lies in the tree).
void walkTree(const fs::path& root, const std::optional<fs::path>& skip, Gathered& g) {
    std::vector<Input> found;
    auto unreadable = [&](const fs::path& path, const std::string& reason) {
        reporter.about(path, reason);
        g.unreadable.push_back({path, path.lexically_relative(root), reason});
        g.failed = true;
    };
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            if (fs::is_directory(it->symlink_status(kind))) {
                std::error_code same;
                if (!(skip && fs::equivalent(it->path(), *skip, same))) folders.push_back(it->path());
            } else if (it->is_regular_file(kind)) {
                found.push_back({it->path(), it->path().lexically_relative(root)});
            } else if (kind && kind != std::errc::no_such_file_or_directory &&
                       kind != std::errc::too_many_symbolic_link_levels) {
                // A link that leads nowhere is no file, as for find -type f; one that
                // cannot be followed may be one.
                unreadable(it->path(), "cannot read: " + kind.message());
            }
        }
        if (ec) unreadable(folder, "cannot read the folder: " + ec.message());
    }
    std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    g.inputs.insert(g.inputs.end(), found.begin(), found.end());
}

void addArgument(const std::string& arg, bool recursive, const std::optional<fs::path>& skip, Gathered& g) {
    const fs::path path(arg);
    std::error_code ec;
    if (recursive && fs::is_directory(path, ec)) return walkTree(path, skip, g);
    g.inputs.push_back({path, placeOf(path)});
}

// A path is at most PATH_MAX bytes with its closing NUL: a longer line names no file.
constexpr size_t longestListLine = PATH_MAX - 1;

// The inputs a list names, one per line, read as a stream: a list may come down a pipe,
// and a line that is no path (too long, or holding a NUL byte) stops it with its number.
Result<std::vector<std::string>> linesOf(const std::string& source) {
    iwphost::FileDescriptor owned;
    int fd = STDIN_FILENO;
    if (source != "-") {
        auto opened = iwphost::openList(source);
        if (!opened) return Error{iwphost::quotedName(source) + ": " + opened.error().message};
        owned = std::move(*opened);
        fd = owned.get();
    }
    iwphost::LineReader reader(fd, longestListLine + 1);  // and a carriage return
    std::vector<std::string> lines;
    std::string line;
    for (;;) {
        const iwphost::LineReader::Got got = reader.next(line);
        if (got == iwphost::LineReader::Got::end) break;
        if (got == iwphost::LineReader::Got::failed)
            return Error{iwphost::quotedName(source) + ": cannot read: " + std::strerror(reader.error())};
        const std::string where = iwphost::quotedName(source) + ": line " + std::to_string(reader.number());
        if (got == iwphost::LineReader::Got::line) std::erase(line, '\r');
        if (got == iwphost::LineReader::Got::tooLong || line.size() > longestListLine)
            return Error{where + " is longer than a path can be (" + std::to_string(longestListLine) + " bytes)"};
        if (line.find('\0') != std::string::npos) return Error{where + " holds a NUL byte, which no path can"};
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Files up to this size are read whole, with one read, and converted from memory: the
// Wang IWP test, the description and the filter's reads then cost no further read call.
constexpr uint64_t wholeFileBytes = 64 * 1024;

// The input file, checked and open.
struct OpenInput {
    int fd = -1;
    struct stat opened {};  // the file as it was opened
    uint64_t size = 0;
    std::vector<uint8_t> bytes;  // the whole file, when it is small
    mutable int readError = 0;   // errno of a read that failed, which reads as the file's end
    std::string truncated;       // what a document cut short lists past its end
    std::string digested;        // the SHA-256 taken before a conversion that reads the file as it goes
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
    // Whether the file is still the one opened, as it was: the same size, modification
    // and change times, and its path naming the same inode. A file written again while
    // it was converted (cp cuts it to nothing, then writes it anew) would give an output
    // cut short or mixed of two versions; a file the path no longer names is not the
    // input the manifest would record.
    bool unchangedSince(const fs::path& path) const {
        struct stat now {}, named {};
        if (::fstat(fd, &now) != 0 || ::stat(path.c_str(), &named) != 0) return false;
        auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return now.st_size == opened.st_size && same(now.st_mtim, opened.st_mtim) &&
               same(now.st_ctim, opened.st_ctim) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    }
};

// Opens the input without waiting on it (a FIFO nobody writes to, a device), refuses
// what is not a regular file, and reads a small file whole; the reason it cannot be read.
Result<std::unique_ptr<OpenInput>> openInputFile(const fs::path& path, bool recursive) {
    auto in = std::make_unique<OpenInput>();
    auto opened = iwphost::openRegularFile(path, O_RDONLY, true);
    if (!opened) return opened.error();
    in->opened = opened->status;
    in->fd = opened->fd.release();
    const struct stat& st = in->opened;
    if (S_ISDIR(st.st_mode)) return Error{recursive ? "is a directory" : "is a directory (-r converts a tree)"};
    in->size = static_cast<uint64_t>(st.st_size);
    // A read of the first bytes tells an unreadable file from a readable one now, rather
    // than as an empty document later.
    uint8_t probe = 0;
    if (::pread(in->fd, &probe, 1, 0) < 0) return Error{std::string("cannot read: ") + std::strerror(errno)};
    if (in->size > 0 && in->size <= wholeFileBytes) {
        in->bytes.resize(in->size);
        in->bytes.resize(in->fromFile()(0, in->bytes));
        if (in->readError != 0) return Error{std::string("cannot read: ") + std::strerror(in->readError)};
        // What was read is the document, should the file have changed since fstat.
        in->size = in->bytes.size();
    }
    return in;
}

// The Wang IWP test; the reason the input is not converted, or nothing.
std::optional<std::string> formatRefusal(OpenInput& in, bool forceFormat) {
    if (in.size == 0) return "the file is empty";
    iwphost::ProbeResult wang = iwphost::probeWangIwp(in.readAt(), in.size);
    if (in.readError != 0) return std::string("cannot read: ") + std::strerror(in.readError);
    if (!wang.isWangIwp && !forceFormat)
        return "not a Wang IWP document: " + wang.reason +
               (wang.looksLike.empty() ? " (--force-format converts it anyway)" : "");
    in.truncated = std::move(wang.truncated);
    return std::nullopt;
}

// Opens the input and applies the Wang IWP test; the reason it cannot be converted.
Result<std::unique_ptr<OpenInput>> openInput(const fs::path& path, bool forceFormat, bool recursive) {
    auto in = openInputFile(path, recursive);
    if (!in) return in;
    if (auto refusal = formatRefusal(**in, forceFormat)) return Error{*refusal};
    return in;
}

// The HostIo the filter reads the input through: over the bytes already read, which it
// takes from `in`, when the file was small; else over the descriptor opened and checked,
// never over whatever the path names by then.
Result<std::unique_ptr<iwphost::LoggedHostIo>> hostIoOf(OpenInput& in) {
    if (!in.bytes.empty()) return iwphost::memoryHostIo(std::move(in.bytes), {.keepLog = false});
    const int fd = ::fcntl(in.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Error{std::string("cannot read: ") + std::strerror(errno)};
    return iwphost::fileHostIo(fd, {.keepLog = false});
}

#ifdef IWP_WITH_MANIFESTS
// The input's size and SHA-256, from the very bytes the conversion reads: those in
// memory, or the descriptor it reads.
Result<iwphost::FileDigest> digestOf(const OpenInput& in, const fs::path& path) {
    if (!in.bytes.empty()) return iwphost::FileDigest{in.bytes.size(), iwphost::sha256Hex(in.bytes)};
    auto digest = iwphost::digestDescriptor(in.fd, path);
    if (!digest) return Error{digest.error().message.substr(path.string().size() + 2)};  // without "PATH: "
    return digest;
}
#endif

// skipped: the output was there already, and kept.
enum class Outcome { converted, damaged, failed, skipped, doneBefore };

struct Totals {
    std::atomic<size_t> done{0}, converted{0}, damaged{0}, failed{0}, skipped{0}, withoutText{0}, doneBefore{0};
};

// What one conversion found, for the manifest.
struct Detail {
    std::string error;
    std::vector<std::string> warnings;
    bool inPlace = false;  // written as a stream (a FIFO, a device), not as a file
    bool changed = false;  // the input changed while it was read
    size_t streams = 0;
    size_t characters = 0;
};

class Converter {
public:
    Converter(const Options& o, const iwphost::FilterApi& api) : o_(o), api_(api) {
        if (o.outDir) tree_.emplace(*o.outDir);
    }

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
                refusal_[k] = "the output " + quoted(targets_[k]) + " would overwrite an input";
            } else if (auto [it, fresh] = firstFor.emplace(c, inputs[k].path); !fresh) {
                refusal_[k] = "its output " + quoted(targets_[k]) + " is also that of " + quoted(it->second);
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
    // A folder or entry of a tree that could not be read: a failed entry in its name, so
    // that a check of the manifest against the inputs shows what is missing.
    iwphost::Result<iwphost::ManifestWriter::Done> recordUnreadable(const Unreadable& u) {
        iwphost::ManifestEntry entry;
        entry.input = u.path.string();
        entry.format = iwphost::formatInfo(o_.format).name;
        entry.charset = o_.charset->name;
        entry.status = iwphost::ConversionStatus::failed;
        entry.error = u.reason;
        entry.toolVersion = toolVersion_;
        entry.filterVersion = filterVersion_;
        return batch_->record(entry);
    }
    const fs::path& targetOf(size_t index) const { return targets_[index]; }

    // The manifest is neither an input nor an output of its own run: an input that is
    // the manifest stops the run before anything is converted, and an output that would
    // land on it is refused like one that would land on an input. Told by the file's
    // identity, so that another name of it (a link, a path through a symlink) counts.
    void keepClearOfTheManifest(const std::vector<Input>& inputs) {
        const std::optional<iwphost::FileId> manifest = batch_->manifestId();
        if (!manifest) return;
        auto isManifest = [&](const fs::path& path) {
            struct stat st {};
            return ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == manifest->device &&
                   static_cast<uint64_t>(st.st_ino) == manifest->inode;
        };
        for (size_t k = 0; k < inputs.size(); ++k) {
            if (isManifest(inputs[k].path))
                throw UsageError{quoted(inputs[k].path) + " is the manifest of this run, and cannot be an input"};
            if (!targets_[k].empty() && refusal_[k].empty() && isManifest(targets_[k]))
                refusal_[k] = "its output " + quoted(targets_[k]) + " would overwrite the manifest";
        }
    }
    // Set when the manifest could not be written: the batch stops, as its proof is broken.
    std::atomic<bool> manifestFailed{false};
#endif

    Outcome convert(const Input& input, size_t index, size_t slot) {
#ifdef IWP_WITH_MANIFESTS
        if (batch_ != nullptr) return convertAndRecord(input, index, slot);
#endif
        Detail detail;
        auto opened = openInputFile(input.path, o_.recursive);
        return convertFile(input, index, slot, false, detail, opened);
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
    // Set when standard output cannot be written: the documents after it would be lost
    // as well, so the batch stops.
    std::atomic<bool> outputGone{false};
    const iwpconv::OutputTree* outputTree() const { return tree_ ? &*tree_ : nullptr; }

private:
#ifdef IWP_WITH_MANIFESTS
    // The input's line goes to the manifest after its output is in place, so that a line
    // is only ever written for a conversion that is complete.
    Outcome convertAndRecord(const Input& input, size_t index, size_t slot) {
        const fs::path& target = targets_[index];
        const std::string_view format = iwphost::formatInfo(o_.format).name;
        const auto started = std::chrono::steady_clock::now();
        // The digest is of the bytes this conversion reads, from the descriptor it reads.
        auto opened = openInputFile(input.path, o_.recursive);
        iwphost::FileDigest digest;
        if (opened) {
            if (auto made = digestOf(**opened, input.path)) {
                digest = *made;
                if ((*opened)->bytes.empty()) (*opened)->digested = digest.sha256;
            } else {
                opened = made.error();
            }
        }
        iwphost::InputPlan plan = batch_->plan(input.path.string(), target.string(), format, o_.charset->name, digest);
        if (!plan.convert) return Outcome::doneBefore;
        Detail detail;
        const Outcome outcome = convertFile(input, index, slot, batch_->resuming(), detail, opened);

        iwphost::ManifestEntry entry;
        entry.input = input.path.string();
        // A file that changed while it was read is none of the versions it was: nothing
        // about its bytes is recorded.
        if (!detail.changed) {
            entry.inputSize = plan.input.size;
            entry.inputSha256 = plan.input.sha256;
        }
        entry.format = format;
        entry.charset = o_.charset->name;
        entry.status = outcome == Outcome::converted ? iwphost::ConversionStatus::converted
                       : outcome == Outcome::damaged ? iwphost::ConversionStatus::convertedWithWarnings
                       : outcome == Outcome::skipped ? iwphost::ConversionStatus::skipped
                                                     : iwphost::ConversionStatus::failed;
        if (!target.empty() && outcome != Outcome::failed) {
            entry.output = target.string();
            // A FIFO or a device holds no copy to check.
            if (!detail.inPlace)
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
    // `opened` is the input as openInputFile opened it, or the reason it could not.
    Outcome convertFile(const Input& input, size_t index, size_t slot, bool replace, Detail& detail,
                        Result<std::unique_ptr<OpenInput>>& opened) {
        replace = replace || o_.force;
        auto fail = [&](const std::string& reason) {
            reporter.about(input.path, reason);
            detail.error = reason;
            return Outcome::failed;
        };
        if (!refusal_[index].empty()) return fail(refusal_[index]);
        if (!opened) return fail(opened.error().message);
#ifdef IWP_WITH_MANIFESTS
        // Another name of the manifest than those checked before the run (a hard link
        // made since, say) is still the manifest.
        if (const auto manifest = batch_ != nullptr ? batch_->manifestId() : std::nullopt;
            manifest && static_cast<uint64_t>((*opened)->opened.st_dev) == manifest->device &&
            static_cast<uint64_t>((*opened)->opened.st_ino) == manifest->inode)
            return fail("is the manifest of this run, and cannot be an input");
#endif
        if (auto refusal = formatRefusal(**opened, o_.forceFormat)) return fail(*refusal);
        const iwphost::DocumentInfo described = iwphost::describeDocument((*opened)->readAt(), (*opened)->size);

        const fs::path& target = targets_[index];
        std::unique_ptr<iwpconv::AtomicOutput> file;
        if (!target.empty()) {
            auto place = iwpconv::OutputPlace::find(target, outputTree());
            if (!place) return fail(place.error().message);
            const bool exists = place->exists();
            if (exists && !replace) {
                // Kept, as asked: the summary counts it, and -v names it.
                if (o_.verbose) reporter.about(input.path, quoted(target) + " exists; skipped (--force replaces it)");
                detail.error = target.string() + " exists (--force replaces it)";
                return Outcome::skipped;
            }
            // Another name of the input itself, such as a hard link.
            std::error_code ec;
            if (exists && fs::equivalent(target, input.path, ec))
                return fail("the output " + quoted(target) + " would overwrite an input");
            auto created = iwpconv::AtomicOutput::create(std::move(*place), slot);
            if (!created) return fail(created.error().message);
            file = std::move(*created);
            detail.inPlace = file->inPlace();
            if (file->isTerminal() && iwphost::formatInfo(o_.format).binary)
                return fail("the output " + quoted(target) + " is a terminal, and the " +
                            std::string(iwphost::formatInfo(o_.format).name) + " format is binary");
        } else {
            file = iwpconv::AtomicOutput::standardOutput();
        }
        // A write that failed says why; on standard output it ends the batch.
        auto failWriting = [&](const std::string& message) {
            if (!file->isStandardOutput() || !file->writeFailed()) return fail(file->withReason(message));
            outputGone = true;
            return fail(file->withReason(message) + (targets_.size() > 1 ? "; the batch stops" : ""));
        };
        std::ostream& out = file->stream();

        auto hostIo = hostIoOf(**opened);
        if (!hostIo) return fail(hostIo.error().message);
        std::unique_ptr<iwphost::LoggedHostIo> io = std::move(*hostIo);
        // The host's bound on a document: far above what any document makes, it stops an
        // input whose output would have no end in sight.
        const std::string capReason = "the output would pass " + std::to_string(o_.maxOutputRatio) +
                                      " times the size of the input (--max-output-ratio raises the limit)";
        iwphost::DocumentWriter* sink = nullptr;
        iwpconv::OutputCap cap(out.rdbuf(), o_.maxOutputRatio * (*opened)->size + (uint64_t{1} << 20), [&] {
            if (sink != nullptr) sink->stop(capReason);
        });
        std::ostream capped(&cap);
        // What the process needs beside the generator, out of the memory odt and fodt may take.
        constexpr uint64_t reservedMb = 24;
        const iwphost::WriterSettings settings{
            .origin = originOf(input, **opened, described),
            .limits = {.generatorBytes =
                           static_cast<size_t>(std::min<uint64_t>((o_.maxOdfMb - reservedMb) << 20, SIZE_MAX))},
            .font = o_.font};
        auto writer = writerFor(input, capped, slot, settings);
        if (!writer) return fail(writer.error().message);
        sink = writer->get();
        auto run = iwphost::runConversion(api_, io->hostIo(), **writer,
                                          {.registrations = iwphost::registrationsFor(o_.format)});
        if (!run && !cap.exceeded() && (*writer)->stopped())
            return fail(run.error().message + " (" + std::to_string(o_.maxOdfMb) +
                        " MB; --max-odf-mb raises the limit)");
        if (!run) return failWriting(run.error().message);
        // The filter reads a failed read as the end of the document: the output would be
        // cut short, so none is left.
        if (const int e = std::max(io->fileReadError(), (*opened)->readError); e != 0)
            return fail(std::string("cannot read: ") + std::strerror(e));
        auto finished = (*writer)->finish();
        capped.flush();
        if (cap.exceeded()) return fail(capReason);
        if (!finished) return failWriting(finished.error().message);
        if (!capped) return failWriting("cannot write the output");
        if (!(*writer)->faults().empty())
            return fail("the filter broke the host contract: " + (*writer)->faults().front());
        // Before the output is put in place: what a changing file gave is no conversion.
        bool changed = !(*opened)->unchangedSince(input.path);
#ifdef IWP_WITH_MANIFESTS
        // The digest recorded must be that of the bytes converted. A file read from disk
        // as it is converted is read again: a rewrite of the same length within one tick
        // of the clock that stamps file times shows only here.
        if (!changed && !(*opened)->digested.empty()) {
            auto again = iwphost::digestDescriptor((*opened)->fd, input.path);
            changed = !again || again->sha256 != (*opened)->digested;
        }
#endif
        if (changed) {
            detail.changed = true;
            return fail("changed while it was read");
        }
        if (auto committed = file->commit(replace); !committed) return failWriting(committed.error().message);

        detail.streams = described.streams.size();
        detail.characters = (*writer)->charactersDelivered();
        if ((*writer)->charactersDelivered() == 0) {
            reporter.about(input.path, "warning: the document holds no text");
            detail.warnings.push_back("the document holds no text");
            totals.withoutText += 1;
        }
        if (!(*opened)->truncated.empty()) {
            reporter.about(input.path, "truncated: " + (*opened)->truncated + "; converted as far as it goes");
            detail.warnings.push_back("truncated: " + (*opened)->truncated);
        }
        for (const std::string& problem : described.problems) {
            reporter.about(input.path, "damaged: " + problem + "; converted as far as it goes");
            detail.warnings.push_back("damaged: " + problem);
        }
        return described.problems.empty() && (*opened)->truncated.empty() ? Outcome::converted : Outcome::damaged;
    }

    // What the output says of its source: the name only, so that the same document
    // gives the same output wherever it lies; a date only when SOURCE_DATE_EPOCH sets one.
    static iwphost::DocumentOrigin originOf(const Input& input, const OpenInput& opened,
                                            const iwphost::DocumentInfo& described) {
        return iwphost::conversionOrigin(input.path.filename().string(), opened.truncated, described.problems);
    }

    Result<std::unique_ptr<iwphost::DocumentWriter>> writerFor(const Input& input, std::ostream& out, size_t slot,
                                                               const iwphost::WriterSettings& settings) {
#ifdef IWP_WITH_LIBREVENGE
        if (iwphost::isOfficeFormat(o_.format)) {
            if (slot >= office_.size()) return Error{"LibreOffice was not set up"};
            if (!office_[slot]) office_[slot] = std::make_unique<iwphost::OfficeBridge>(*officeSetup_);
            return iwphost::makeOfficeWriter(
                o_.format == iwphost::Format::pdf ? iwphost::OfficeFormat::pdf : iwphost::OfficeFormat::docx, out,
                *o_.charset, settings, *office_[slot],
                {.title = input.path.stem().string(), .source = input.path.filename().string()});
        }
#else
        (void)input;
        (void)slot;
#endif
        return iwphost::makeWriter(o_.format, out, *o_.charset, settings);
    }

    static fs::path canonicalOf(const fs::path& p) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(p, ec);
        return ec ? fs::absolute(p).lexically_normal() : c;
    }

    const Options& o_;
    const iwphost::FilterApi& api_;
    std::optional<iwpconv::OutputTree> tree_;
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
    std::snprintf(text, sizeof text, "%zu/%zu %s, %.1f files/s", done, total, total == 1 ? "file" : "files",
                  seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    return bar + text;
}

// The line an interrupted run leaves on standard error, saying what it did not convert.
// The thread that takes SIGINT, SIGTERM and SIGHUP writes it, just before it removes the
// temporary files and ends the process; it reads the counts as the workers leave them.
struct InterruptNote {
    std::atomic<const Totals*> totals{nullptr};
    std::atomic<size_t> inputs{0};
    std::atomic<bool> clearLine{false};  // a progress bar may stand on the line
    std::atomic<bool> toStdout{false};
    bool manifest = false;
};
InterruptNote interruptNote;

void appendText(char* line, size_t& at, size_t size, std::string_view text) {
    for (char c : text)
        if (at + 1 < size) line[at++] = c;
}

void appendNumber(char* line, size_t& at, size_t size, size_t n) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0 && at + 1 < size) line[at++] = digits[--count];
}

void noteInterruption(int) {
    if (const Totals* t = interruptNote.totals.load()) {
        const size_t inputs = interruptNote.inputs.load(), done = std::min(t->done.load(), inputs);
        char line[256];
        size_t at = 0;
        if (interruptNote.clearLine.load()) appendText(line, at, sizeof line, "\r\033[K");
        appendText(line, at, sizeof line, "iwpconv: interrupted after ");
        appendNumber(line, at, sizeof line, done);
        appendText(line, at, sizeof line, " of ");
        appendNumber(line, at, sizeof line, inputs);
        appendText(line, at, sizeof line, inputs == 1 ? " file: " : " files: ");
        appendNumber(line, at, sizeof line, inputs - done);
        appendText(line, at, sizeof line,
                   interruptNote.toStdout.load() ? " not converted; standard output ends inside a document"
                                                 : " not converted, and no output left half-written");
        if (interruptNote.manifest) appendText(line, at, sizeof line, "; --resume converts the rest");
        appendText(line, at, sizeof line, "\n");
        [[maybe_unused]] ssize_t wrote = ::write(STDERR_FILENO, line, at);
    }
}

// Call once, after removeTemporariesOnSignal and while the process has one thread.
void noteInterruptions(bool manifest) {
    interruptNote.manifest = manifest;
    iwpconv::noteSignalsWith(&noteInterruption);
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

int runConversions(const Options& o, const iwphost::FilterApi& api, const Gathered& gathered,
                   const BatchContext& context) {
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
        converter.keepClearOfTheManifest(inputs);
        for (size_t k = 0; k < inputs.size(); ++k)
            if (converter.inShard(inputs[k])) todo.push_back(k);
        if (context.batch->resuming()) {
            std::vector<fs::path> targets;
            for (size_t k : todo) targets.push_back(converter.targetOf(k));
            iwpconv::removeLeftoverTemporaries(targets, converter.outputTree());
        }
    } else
#endif
    {
        (void)context;
        for (size_t k = 0; k < inputs.size(); ++k) todo.push_back(k);
    }
    // A package or a page holds one document: two of them back to back in one stream
    // would read as the last one alone, or as no document at all.
    if (toStdout && todo.size() > 1 && !iwphost::formatConcatenates(o.format))
        throw UsageError{"the " + std::string(iwphost::formatInfo(o.format).name) +
                         " format holds one document: give -d DIR for several inputs, or convert them one at a time"};
#ifdef IWP_WITH_MANIFESTS
    if (context.batch != nullptr) {
        for (const Unreadable& u : gathered.unreadable) {
            if (!converter.inShard({u.path, u.relative})) continue;
            if (auto recorded = converter.recordUnreadable(u); !recorded) {
                reporter.line(recorded.error().message + "; the batch stops");
                return 1;
            }
        }
    }
#endif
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
            if (converter.outputGone.load()) {
                t.failed += 1;
                t.done += 1;
                continue;
            }
            const size_t k = todo[n];
            switch (converter.convert(inputs[k], k, slot)) {
                case Outcome::converted: t.converted += 1; break;
                case Outcome::damaged: t.damaged += 1; break;
                case Outcome::failed: t.failed += 1; break;
                case Outcome::skipped: t.skipped += 1; break;
                case Outcome::doneBefore: t.doneBefore += 1; break;
            }
            t.done += 1;
        }
        converter.releaseSlot(slot);
    };
    const bool showProgress = o.outDir && !o.quiet && ::isatty(STDERR_FILENO);
    interruptNote.inputs = todo.size();
    interruptNote.clearLine = showProgress;
    interruptNote.toStdout = toStdout;
    interruptNote.totals = &t;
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

    interruptNote.totals = nullptr;

    const size_t failed = t.failed + (gathered.failed ? 1 : 0);
    // Outputs kept as they were: not a failure, and one line for them all (each with -v).
    if (t.skipped > 0) {
        std::string line = t.skipped == 1 ? "1 skipped: its output exists; --force replaces it"
                                           : std::to_string(t.skipped) +
                                                 " skipped: their outputs exist; --force replaces them";
#ifdef IWP_WITH_MANIFESTS
        line += t.skipped == 1 ? ", --resume checks it" : ", --resume checks them";
#endif
        reporter.line(line);
    }
    // A single document to standard output is its own summary.
    const bool single = toStdout && todo.size() == 1 && gathered.unreadable.empty();
    if (!o.quiet && !single) {
        std::string summary = counted(todo.size(), "file", "files") + ": ";
        if (t.doneBefore > 0) summary += std::to_string(t.doneBefore) + " done before, ";
        summary += std::to_string(t.converted + t.damaged) + " converted";
        if (t.damaged > 0) summary += ", " + std::to_string(t.damaged) + " of them damaged";
        if (t.withoutText > 0) summary += ", " + std::to_string(t.withoutText) + " without text";
        if (t.skipped > 0) summary += ", " + std::to_string(t.skipped) + " skipped";
        summary += ", " + std::to_string(t.failed) + " failed";
        if (!gathered.unreadable.empty())
            summary += ", " + counted(gathered.unreadable.size(), "folder or file", "folders or files") +
                       " that cannot be read";
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, ", in %.2f s", elapsed());
        reporter.line(summary + seconds);
    }
    return failed > 0 || t.damaged > 0 ? 1 : 0;
}

// A path as JSON: a string when it is UTF-8, else {"hex": ...} with its bytes, as the
// manifest writes it, so that every name can be printed and still names its file.
nlohmann::json jsonPath(const fs::path& file) {
    const std::string& name = file.native();
    if (iwphost::invalidUtf8At(name) == std::string_view::npos) return name;
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : name) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return {{"hex", hex}};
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
    return {{"file", jsonPath(file)},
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
    const auto count = counted;
    std::printf("%s\n", quoted(file).c_str());
    std::printf("  size: %s, %s\n", count(d.fileSize, "byte", "bytes").c_str(),
                count((d.fileSize + 1023) / 1024, "block", "blocks").c_str());
    std::printf("  header words: 256=%u 258=%u 260=%u 262=%u 264=%u\n", d.headerWords[0], d.headerWords[1],
                d.headerWords[2], d.headerWords[3], d.headerWords[4]);
    std::printf("  text streams: %zu\n", d.streams.size());
    for (size_t k = 0; k < d.streams.size(); ++k) {
        const iwphost::StreamInfo& s = d.streams[k];
        std::printf("  stream %zu: first block %d, chain of %s, end marker %s, %s\n", k + 1, s.firstBlock,
                    count(s.chainBlocks, "block", "blocks").c_str(), s.endMarker ? "found" : "not found",
                    count(s.textBytes, "text byte", "text bytes").c_str());
        std::printf("            run table: %s in %s%s; %s; %s\n", count(s.runPairs, "pair", "pairs").c_str(),
                    count(s.runWindows, "window", "windows").c_str(),
                    s.endMarker && !s.runTableClosed ? " (not closed)" : "",
                    count(s.formatLines, "format line", "format lines").c_str(),
                    count(s.characters, "character", "characters").c_str());
    }
    std::printf("  paragraphs: %zu, characters: %zu\n", d.paragraphs, characters);
    if (d.problems.empty()) std::printf("  problems: none\n");
    for (const std::string& p : d.problems) std::printf("  problem: %s\n", p.c_str());
}

int runInfo(const Options& o, const iwphost::FilterApi& api, const Gathered& gathered) {
    bool failed = gathered.failed;
    // A file that cannot be described is still a line of --json, with the reason.
    auto cannot = [&](const Input& input, const std::string& reason) {
        reporter.about(input.path, reason);
        if (o.json) std::cout << nlohmann::json{{"file", jsonPath(input.path)}, {"error", reason}}.dump() << '\n';
        std::cout.flush();
        failed = true;
    };
    if (o.json)
        for (const Unreadable& u : gathered.unreadable)
            std::cout << nlohmann::json{{"file", jsonPath(u.path)}, {"error", u.reason}}.dump() << '\n';
    for (const Input& input : gathered.inputs) {
        auto opened = openInput(input.path, o.forceFormat, o.recursive);
        if (!opened) {
            cannot(input, opened.error().message);
            continue;
        }
        iwphost::DocumentInfo d = iwphost::describeDocument((*opened)->readAt(), (*opened)->size);
        if (!(*opened)->truncated.empty()) d.problems.insert(d.problems.begin(), "truncated: " + (*opened)->truncated);
        auto io = hostIoOf(**opened);
        if (!io) {
            cannot(input, io.error().message);
            continue;
        }
        iwphost::CountingSink counts;
        if (auto run = iwphost::runConversion(api, (*io)->hostIo(), counts); !run) {
            cannot(input, run.error().message);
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
    fs::path built = here / "office_bridge.py";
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
            reporter.line(counted(gathered.inputs.size(), "file", "files") + ": 0 converted, " +
                          std::to_string(gathered.inputs.size()) + " failed");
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
        bool refused = false;
        auto opened = iwphost::Batch::open(options, &refused);
        if (!opened) {
            // A file that is not a manifest, or one another run holds, is left untouched
            // and the run does not start: as a usage error, nothing was converted.
            reporter.line(opened.error().message);
            return refused ? 2 : 1;
        }
        batch = std::move(*opened);
        context.batch = batch.get();
        context.filterVersion = filterVersionOf((*module)->api());
    }
#endif
    iwpconv::removeTemporariesOnSignal();
    noteInterruptions(!o.manifest.empty());
    return runConversions(o, (*module)->api(), gathered, context);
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
