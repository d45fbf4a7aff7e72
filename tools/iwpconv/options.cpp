/*
 * Turns the command line into an Options, or throws UsageError, which main reports with exit
 * status 2. parseOptions takes off a leading "info", runs getopt_long over its own copy of the
 * arguments, and only then fills in defaults and checks combinations, since options may come in
 * any order. Whole numbers pass through numberOption, which throws what numberOf returns as an
 * error. getopt_long keeps its place in global variables, so two threads must not parse at once.
 */
#include "tools/iwpconv/options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "host/filter_module.h"
#include "host/result.h"
#include "tools/atomic_output.h"

namespace iwpconv {

namespace {

using iwphost::Error;
using iwphost::Result;

// Printed whole by --help; a usage error only points to it. The ranges and defaults in it are
// written by hand, so a limit changed in a numberOption call, in the font size check or in the job
// defaults has to be changed here too.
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

// Accepts a decimal number from low to high, both included, with nothing after it. "64" gives 64;
// "64k" stops at the k and is refused, as is an empty text, where end never moves from the start.
// errno is cleared first because strtoul reports overflow only through it. The first character is
// tested for a minus because strtoul would otherwise take "-1" and wrap it to the largest unsigned
// long.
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

}  // namespace

Options parseOptions(int argc, char** argv) {
    Options o;
    // Set before the scan, so that -m replaces it.
    o.module = iwphost::defaultModulePath(IWP_DEFAULT_MODULE);
    int first = 1;
    // Only the first argument is taken as the command: a file called info can be converted by
    // writing ./info or by placing an option before it.
    if (argc > 1 && std::string_view(argv[1]) == "info") {
        o.info = true;
        first = 2;
    }
    // Long options without a letter start at 1000, above any character code, so their values
    // cannot collide with the letters in the switch below.
    enum {
        optCharset = 1000,
        optBufferKb,
        optForce,
        optFilesFrom,
        optForceFormat,
        optJson,
        optVersion,
        optHelp,
        optManifest,
        optResume,
        optShard,
        optMaxOutputRatio,
        optMaxOdfMb,
        optFont,
        optFontSize,
        optSoffice,
        optOfficeTimeout
    };
    // An entry that ends in a letter shares the case of that short option, so both spellings act
    // alike. The row of nulls ends the table for getopt_long and must stay last.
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
    // Rebuilds an argument vector without the "info" word, since getopt_long takes element 0 for
    // the program's name. "iwpconv info --json a.iwp" becomes iwpconv, --json, a.iwp and a closing
    // null, with count 3. The copy also takes the reordering that getopt_long may do, leaving argv
    // as it was.
    std::vector<char*> args(argv + first, argv + argc);
    args.insert(args.begin(), argv[0]);
    args.push_back(nullptr);
    const int count = static_cast<int>(args.size()) - 1;
    // getopt_long prints nothing itself: its errors come back as return values and leave here as
    // UsageError.
    opterr = 0;
    optind = 1;
    int opt;
    // The leading colon makes a missing value come back as ':' rather than '?', so the two errors
    // can be told apart. A letter followed by a colon takes a value, and a letter added here needs
    // a case below.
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
                // The lowest value is 1, which leaves 0 in o.jobs to mean that -j was not given.
                // The upper bound is the number of slots AtomicOutput has.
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
                // The range is written as a negated "inside" test so that "nan", which strtod
                // accepts, is refused: its comparisons are both false. "12pt" fails because end
                // stops at the p.
                if (errno != 0 || end == optarg || *end != '\0' || !(pt >= 4 && pt <= 72))
                    throw UsageError{std::string("--font-size must be a size in points from 4 to 72, not '") + optarg +
                                     "'"};
                o.font.sizePoints = pt;
                break;
            }
            case optSoffice: o.soffice = optarg; break;
            case optOfficeTimeout:
                o.officeTimeout = static_cast<unsigned>(numberOption("--office-timeout", optarg, 1, 86400));
                break;
            // Repeated lists add up, in the order given, whereas a repeated -o or -d keeps the
            // last value.
            case optFilesFrom: o.filesFrom.push_back(optarg); break;
            case optForceFormat: o.forceFormat = true; break;
            case optJson: o.json = true; break;
            case optManifest: o.manifest = optarg; break;
            case optResume: o.resume = true; break;
            // Stored as text; K and N are not split or compared in this function.
            case optShard: o.shard = optarg; break;
            case optMaxOutputRatio: o.maxOutputRatio = numberOption("--max-output-ratio", optarg, 1, 1000000); break;
            case optMaxOdfMb: o.maxOdfMb = numberOption("--max-odf-mb", optarg, 32, 1048576); break;
            case optVersion: o.version = true; break;
            case 'h':
            // Help ends the program as soon as it is met: "--help --bogus" prints the text and
            // exits with 0, while "--bogus --help" has already thrown.
            case optHelp: std::fputs(usage, stdout); std::exit(0);
            case ':':
                // A value can only be missing when the option is the last word, and getopt_long
                // has then moved optind past it, so the word before optind is the one to name.
                throw UsageError{std::string("option ") + args[static_cast<size_t>(optind) - 1] + " needs a value"};
            default: throw UsageError{std::string("unknown option ") + args[static_cast<size_t>(optind) - 1]};
        }
    }
    // getopt_long moves the words that are not options to the end, so "a.iwp -f odt b.iwp" leaves
    // a.iwp and b.iwp here, in that order. Words after "--" arrive here too, even when they start
    // with a dash.
    for (int i = optind; i < count; ++i) o.arguments.push_back(args[static_cast<size_t>(i)]);
    // The result is unwrapped without a test, so "latin1" has to remain a name that charsetNamed
    // knows.
    if (o.charset == nullptr) o.charset = *iwphost::charsetNamed("latin1");
    // Each pdf or docx worker keeps a LibreOffice of its own (some 160 MB), so those
    // formats take at most four by default.
    if (o.jobs == 0 && iwphost::isOfficeFormat(o.format))
        o.jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    // For the other formats 16 cores give 16 jobs and 128 give 64.
    if (o.jobs == 0) o.jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 64u);
    // These checks hold for --version as well, since main acts on it only after this function
    // returns: "--version --json" is a usage error.
    if (o.json && !o.info) throw UsageError{"--json goes with info"};
    if (o.info && (o.output || o.outDir)) throw UsageError{"info writes to standard output only: no -o or -d"};
    if (o.output && o.outDir) throw UsageError{"-o and -d do not go together"};
    return o;
}

}  // namespace iwpconv
