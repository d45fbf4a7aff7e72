// iwpmanifest: checks the manifests of a batch together, such as those of the shards of
// one archive, each run on its own machine:
//   - every input has exactly one owner: it appears in one manifest only (within one
//     manifest the last entry of an input holds, as a resumed run leaves it);
//   - with --inputs, every listed input is there, and nothing else is;
//   - no output is claimed by two inputs;
//   - unless --no-verify, every input and every output still has the size and SHA-256
//     the manifest recorded.
// --merged FILE writes the entries that hold, sorted by input, as one manifest.
//
//   iwpmanifest check [--inputs LIST] [--merged FILE] [--no-verify] [-q] MANIFEST...
#include <getopt.h>
#include <limits.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/manifest.h"
#include "host/regular_file.h"

namespace {

namespace fs = std::filesystem;
using iwphost::ConversionStatus;
using iwphost::ManifestEntry;

constexpr const char* usage =
    "usage: iwpmanifest check [--inputs LIST] [--merged FILE] [--no-verify] [-q] MANIFEST...\n"
    "  --inputs LIST   the inputs the batch was given, one path per line, as the converter\n"
    "                  was given them: each must be in exactly one manifest, and nothing else\n"
    "  --merged FILE   write the entries that hold, sorted by input, to FILE\n"
    "  --no-verify     do not read the inputs and outputs back to compare their checksums\n"
    "  -q              no summary line\n"
    "  -h, --help      this text; --version: the program's version\n"
    "Paths name the same file however they are spelt: ./a/x.iwp and a/x.iwp are one input.\n"
    "Exit status: 0 the manifests agree, 1 they do not (each problem on stderr), 2 usage.\n";

struct Options {
    std::string inputsList;
    std::string merged;
    bool verify = true;
    bool quiet = false;
    std::vector<std::string> manifests;
};

// The key of a path: ./a/x.iwp, a//x.iwp and a/x.iwp name one file, and are one input.
std::string samePath(const std::string& path) {
    // The work is on the text alone: links are not followed and the working directory is not
    // added, so x.iwp and /d/x.iwp stay two inputs while a/../x.iwp becomes x.iwp.
    std::string normal = fs::path(path).lexically_normal().string();
    return normal.empty() ? path : normal;
}

// The entry that holds for an input, and the manifest it came from.
struct Holding {
    ManifestEntry entry;
    std::string manifest;
};

// Gathers the manifests into holdings_, one entry per input, and then checks that map. A problem
// is printed and counted but stops no later step, so one run reports as much as it can.
class Checker {
public:
    explicit Checker(const Options& options) : options_(options) {}

    // readOne must come first, as the other steps work from holdings_. The merged file is written
    // before the summary so that a failed write is in the summary's count and in the exit status.
    int run() {
        for (const std::string& manifest : options_.manifests) readOne(manifest);
        if (!options_.inputsList.empty()) checkAgainstList();
        checkOutputsClaimedOnce();
        if (options_.verify)
            for (const auto& [input, holding] : holdings_) verify(holding);
        if (!options_.merged.empty()) writeMerged();
        if (!options_.quiet) summarize();
        return problems_ == 0 ? 0 : 1;
    }

private:
    void problem(const std::string& where, const std::string& what) {
        std::fprintf(stderr, "iwpmanifest: %s: %s\n", where.c_str(), what.c_str());
        problems_ += 1;
    }

    void readOne(const std::string& manifest) {
        auto contents = iwphost::readManifest(manifest);
        if (!contents) {
            // The reader's message names the manifest already.
            const std::string& why = contents.error().message;
            // problem() puts the manifest's name in front, so a message that starts with it is
            // cut: "m: cannot open" becomes "cannot open", and the name is printed once.
            problem(manifest, why.starts_with(manifest + ": ") ? why.substr(manifest.size() + 2) : why);
            return;
        }
        // Printed directly and not through problem(): a torn tail does not count, and the exit
        // status can still be 0.
        if (contents->tornTail)
            std::fprintf(stderr, "iwpmanifest: %s: a torn last line (a writer was killed) is ignored\n",
                         manifest.c_str());
        // The last entry of each input holds, however its path was spelt.
        std::map<std::string, const ManifestEntry*> lastOf;
        // Assignment overwrites, so a later entry replaces an earlier one for the same key. The
        // pointers go into contents, which outlives lastOf.
        for (const ManifestEntry& entry : contents->entries) lastOf[samePath(entry.input)] = &entry;
        for (const auto& [input, last] : lastOf) {
            // try_emplace leaves an existing holding alone: the first manifest on the command line
            // keeps the input and the later entry is dropped. An input in three manifests makes
            // two problems, each naming the first.
            auto [at, added] = holdings_.try_emplace(input, Holding{*last, manifest});
            if (!added) problem(last->input, "is in two manifests, " + at->second.manifest + " and " + manifest);
        }
    }

    // Compares both ways, list against manifests and manifests against list. Inputs of a manifest
    // that readOne could not read are reported here as missing too.
    void checkAgainstList() {
        auto in = iwphost::openList(options_.inputsList);
        if (!in) {
            problem(options_.inputsList, "cannot read the list of inputs: " + in.error().message);
            return;
        }
        // Read as a stream, a line at a time: a line is a path, at most PATH_MAX bytes.
        std::map<std::string, bool> listed;
        // PATH_MAX counts the closing null byte, which a line does not have, hence one less: 4095
        // bytes where PATH_MAX is 4096.
        iwphost::LineReader lines(in->get(), PATH_MAX - 1);
        for (std::string line;;) {
            const iwphost::LineReader::Got got = lines.next(line);
            if (got == iwphost::LineReader::Got::end) break;
            if (got != iwphost::LineReader::Got::line) {
                problem(options_.inputsList, "line " + std::to_string(lines.number()) +
                                                 (got == iwphost::LineReader::Got::tooLong
                                                      ? " is longer than a path can be"
                                                      : std::string(": cannot read: ") + std::strerror(lines.error())));
                // Without the whole list the comparison would report each unread input as
                // unlisted, so it is given up after this one problem.
                return;
            }
            if (!line.empty()) listed.emplace(samePath(line), true);
        }
        for (const auto& [input, unused] : listed)
            if (!holdings_.contains(input)) problem(input, "is in the list of inputs but in no manifest");
        for (const auto& [input, holding] : holdings_)
            if (!listed.contains(input)) problem(input, "is in " + holding.manifest + " but not in the list of inputs");
    }

    // Maps each output to the first input, in key order, that claims it; a later claim is a
    // problem that names both. A failed entry claims nothing, but a skipped one with an output
    // does.
    void checkOutputsClaimedOnce() {
        std::map<std::string, std::string> owners;
        for (const auto& [input, holding] : holdings_) {
            if (holding.entry.output.empty() || holding.entry.status == ConversionStatus::failed) continue;
            std::string output = fs::path(holding.entry.output).lexically_normal().string();
            auto [at, added] = owners.try_emplace(output, input);
            if (!added) problem(output, "is claimed as the output of both " + at->second + " and " + input);
        }
    }

    // Reports at most one problem for a file: unreadable, else the wrong size, else the wrong
    // checksum. With checkSize false, size is not looked at.
    void verifyFile(const std::string& input, const char* role, const std::string& path, uint64_t size, bool checkSize,
                    const std::string& sha256) {
        auto digest = iwphost::digestFile(path);
        if (!digest) {
            problem(input, std::string("its ") + role + " cannot be read back: " + digest.error().message);
            return;
        }
        if (checkSize && digest->size != size)
            problem(input, std::string("its ") + role + " " + path + " is " + std::to_string(digest->size) +
                               " bytes, the manifest says " + std::to_string(size));
        else if (digest->sha256 != sha256)
            problem(input, std::string("its ") + role + " " + path + " has SHA-256 " + digest->sha256 +
                               ", the manifest says " + (sha256.empty() ? "none" : sha256));
    }

    // Opens the paths as the manifest spells them, so relative ones depend on the directory this
    // program is run from.
    void verify(const Holding& holding) {
        const ManifestEntry& e = holding.entry;
        if (!e.inputSha256.empty()) verifyFile(e.input, "input", e.input, e.inputSize, true, e.inputSha256);
        bool converted = e.status == ConversionStatus::converted || e.status == ConversionStatus::convertedWithWarnings;
        if (converted && e.output.empty()) problem(e.input, "converted, the manifest says, but to no output");
        // A skipped entry's output is checked as well. The 0 is not used, since checkSize is
        // false: the checksum decides alone.
        if (!e.output.empty() && e.status != ConversionStatus::failed)
            verifyFile(e.input, "output", e.output, 0, false, e.outputSha256);
    }

    // Runs even after problems: an input in two manifests is then written once, with the entry of
    // the first.
    void writeMerged() {
        std::ofstream out(options_.merged, std::ios::binary | std::ios::trunc);
        for (const auto& [input, holding] : holdings_) out << iwphost::manifestLine(holding.entry);
        // Closing flushes what is still buffered, so a full disk may show only now; the test of
        // the stream has to come after.
        out.close();
        if (!out) problem(options_.merged, "cannot write the merged manifest");
    }

    void summarize() const {
        size_t counts[4] = {0, 0, 0, 0};
        // The status's own number is the index, so ConversionStatus must keep the order of the
        // words below, converted first and skipped last, with no value above 3.
        for (const auto& [input, holding] : holdings_) counts[static_cast<size_t>(holding.entry.status)] += 1;
        std::printf(
            "%zu manifests, %zu inputs: %zu converted, %zu converted with warnings, %zu failed, "
            "%zu skipped; %s\n",
            options_.manifests.size(), holdings_.size(), counts[0], counts[1], counts[2], counts[3],
            problems_ == 0 ? "they agree" : (std::to_string(problems_) + " problems").c_str());
    }

    // A reference: the Options must outlive the Checker, as the local in main does.
    const Options& options_;
    std::map<std::string, Holding> holdings_;  // by input, so that --merged comes out sorted
    size_t problems_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("iwpmanifest %s\n", IWP_VERSION);
        return 0;
    }
    if (argc < 2 || std::string(argv[1]) != "check") {
        std::fputs(usage,
                   argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") ? stdout : stderr);
        return argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") ? 0 : 2;
    }
    // Numbers from 256 up cannot be taken for a character, so the long options never clash with
    // 'q' or 'h' in the switch.
    enum { optInputs = 256, optMerged, optNoVerify, optVersion };
    const option longOptions[] = {
        {"version", no_argument, nullptr, optVersion},
        {"inputs", required_argument, nullptr, optInputs},
        {"merged", required_argument, nullptr, optMerged},
        {"no-verify", no_argument, nullptr, optNoVerify},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    optind = 2;
    int opt;
    while ((opt = getopt_long(argc, argv, "qh", longOptions, nullptr)) != -1) {
        switch (opt) {
            case optInputs: options.inputsList = optarg; break;
            case optMerged: options.merged = optarg; break;
            case optNoVerify: options.verify = false; break;
            case 'q': options.quiet = true; break;
            case 'h': std::fputs(usage, stdout); return 0;
            case optVersion: std::printf("iwpmanifest %s\n", IWP_VERSION); return 0;
            default: std::fputs(usage, stderr); return 2;
        }
    }
    for (int i = optind; i < argc; ++i) options.manifests.push_back(argv[i]);
    // No manifests could otherwise give zero problems and status 0, as if something had been
    // checked.
    if (options.manifests.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    return Checker(options).run();
}
