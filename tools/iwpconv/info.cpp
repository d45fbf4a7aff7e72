/*
 * Describes documents without writing any output, as text or as one JSON object per line. Each
 * input is opened and described from its bytes, then run through the filter into a sink that only
 * counts, and the two results are joined before printing. An input that fails at any step is
 * reported and the loop goes on to the next; the failure is kept for the exit status.
 */
#include "tools/iwpconv/info.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "formats/charset.h"
#include "formats/document_info.h"
#include "host/filter_session.h"
#include "tools/iwpconv/input_file.h"
#include "tools/iwpconv/report.h"

namespace iwpconv {

namespace {

// A path as JSON: a string when it is UTF-8, else {"hex": ...} with its bytes, as the
// manifest writes it, so that every name can be printed and still names its file.
nlohmann::json jsonPath(const fs::path& file) {
    const std::string& name = file.native();
    // npos means no invalid byte was found. The check matters because dump() throws on a string
    // that is not UTF-8.
    if (iwphost::invalidUtf8At(name) == std::string_view::npos) return name;
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, since a byte from 0x80 up held in a signed char would give a negative index. Byte
    // 0xE9 gives digits[14] and digits[9], so "e9".
    for (unsigned char c : name) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return {{"hex", hex}};
}

// `characters` is the total the filter delivered to the sink, passed apart from the per-stream
// counts in `d`.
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
             {{"256", d.headerWords[0]},
              {"258", d.headerWords[1]},
              {"260", d.headerWords[2]},
              {"262", d.headerWords[3]},
              {"264", d.headerWords[4]}}},
            {"streams", streams},
            {"paragraphs", d.paragraphs},
            {"characters", characters},
            {"problems", d.problems}};
}

void printInfo(const fs::path& file, const iwphost::DocumentInfo& d, size_t characters) {
    const auto count = counted;
    std::printf("%s\n", quoted(file).c_str());
    // Blocks of 1024 bytes, rounded up: 1025 bytes give 2048 / 1024 = 2 blocks, and an empty file
    // gives 0.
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
        // An open run table is mentioned only when the end marker was found; the JSON gives both
        // flags as they are.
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

}  // namespace

int runInfo(const Options& o, const iwphost::FilterApi& api, const Gathered& gathered) {
    bool failed = gathered.failed;
    // A file that cannot be described is still a line of --json, with the reason.
    auto cannot = [&](const Input& input, const std::string& reason) {
        reporter.about(input.path, reason);
        if (o.json) std::cout << nlohmann::json{{"file", jsonPath(input.path)}, {"error", reason}}.dump() << '\n';
        std::cout.flush();
        failed = true;
    };
    // These come first, ahead of the inputs. The loop leaves `failed` alone, which already started
    // from gathered.failed.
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
        // Truncation goes to the head of the problems, so both forms of output show it first.
        // Problems alone do not change the exit status here, unlike in runConversions.
        if (!(*opened)->truncated.empty()) d.problems.insert(d.problems.begin(), "truncated: " + (*opened)->truncated);
        auto io = hostIoOf(**opened);
        if (!io) {
            cannot(input, io.error().message);
            continue;
        }
        // Made anew for each input, so no count carries over from the document before.
        iwphost::CountingSink counts;
        if (auto run = iwphost::runConversion(api, (*io)->hostIo(), counts); !run) {
            cannot(input, run.error().message);
            continue;
        }
        // Must follow the run, when the counts are complete, and precede the printing, which reads
        // `d`. Nothing of a file is printed before this point, so a failed one leaves no partial
        // description.
        iwphost::addCounts(d, counts);
        if (o.json) std::cout << jsonOf(input.path, d, counts.characters()).dump() << '\n';
        else printInfo(input.path, d, counts.characters());
        std::cout.flush();
    }
    return failed ? 1 : 0;
}

}  // namespace iwpconv
