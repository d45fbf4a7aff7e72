// iwptrace: runs Wang IWP files through the filter module and prints what a host
// receives, as the trace form (one host call per line) or as plain text.
//
//   iwptrace [-t] [-p] [-r] [-b KB] [-m MODULE] FILE...
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/filter_api.h"
#include "host/filter_module.h"
#include "host/filter_session.h"
#include "host/host_io.h"
#include "host/host_trace.h"
#include "host/recording_host.h"
#include "platform/tvkut.h"

namespace {

constexpr const char* usage = "usage: iwptrace [-t] [-p] [-r] [-b KB] [-m MODULE] FILE...\n"
                              "  -t         print the document's text instead of the host calls\n"
                              "  -p         answer 1 at every paragraph break: one VwStreamRead per paragraph\n"
                              "  -r         as -p, and resume each read in a fresh instance from the saved position\n"
                              "  -b KB      the read buffer size that the host's option 112 gives\n"
                              "  -m MODULE  the filter module to load (default: $IWPFILTER_MODULE, or " IWP_DEFAULT_MODULE "\n"
                              "             found beside this program's libraries)\n";

struct DriverMode {
    bool asText = false;
    bool stopAtParagraphs = false;
    bool freshInstanceEachRead = false;
};

constexpr size_t maxReads = 100000;

// Each read in an instance of its own, over a HostIo of its own: the first instance
// announces the section; each later one opens the document and resumes at the position
// the one before it saved. The number of reads made.
iwphost::Result<size_t> convertResumingEachRead(const iwphost::FilterApi& api, const std::filesystem::path& file,
                                                iwphost::RecordingHost& host) {
    std::unique_ptr<iwphost::LoggedHostIo> io;
    std::unique_ptr<iwphost::FilterSession> session;
    auto startInstance = [&]() -> iwphost::Result<iwphost::FilterSession*> {
        session.reset();
        auto opened = iwphost::fileHostIo(file, {.keepLog = false});
        if (!opened) return opened.error();
        io = std::move(*opened);
        auto started = iwphost::FilterSession::start(api, io->hostIo(), host,
                                                     iwphost::RecordingHost::standardRegistrations());
        if (!started) return started.error();
        session = std::move(*started);
        session->open();
        return session.get();
    };
    auto first = startInstance();
    if (!first) return first.error();
    session->section();
    iwphost::ReadPlan plan{.maxReads = maxReads};
    plan.betweenReads = [&](iwphost::FilterSession&, const iwphost::SaveArea& saved) {
        auto next = startInstance();
        if (next) (*next)->resume(saved);
        return next;
    };
    return iwphost::readToEnd(*session, plan);
}

iwphost::Result<std::string> convert(const iwphost::FilterApi& api, const std::filesystem::path& file,
                                     const DriverMode& mode) {
    iwphost::RecordingHost host;
    if (mode.stopAtParagraphs || mode.freshInstanceEachRead)
        host.answerBreaksWith(iwphost::RecordingHost::stopAtEveryParagraph());
    if (mode.freshInstanceEachRead) {
        auto run = convertResumingEachRead(api, file, host);
        if (!run) return iwphost::Error{file.string() + ": " + run.error().message};
    } else {
        auto io = iwphost::fileHostIo(file);
        if (!io) return io.error();
        auto run = iwphost::runConversion(api, (*io)->hostIo(), host, {.maxReads = maxReads});
        if (!run) return iwphost::Error{file.string() + ": " + run.error().message};
    }
    return mode.asText ? iwphost::plainText(host.calls()) : iwphost::toText(host.calls());
}

std::optional<uint32_t> parseKb(std::string_view text) {
    uint32_t kb = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), kb);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return kb;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The trace and the text are the same bytes on every system: no CRLF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    DriverMode mode;
    std::optional<uint32_t> bufferKb;
    std::string module;
    if (const char* fromEnv = std::getenv("IWPFILTER_MODULE")) module = fromEnv;
    if (module.empty()) module = IWP_DEFAULT_MODULE;
    int opt;
    while ((opt = getopt(argc, argv, "tprb:m:h")) != -1) {
        switch (opt) {
            case 't': mode.asText = true; break;
            case 'p': mode.stopAtParagraphs = true; break;
            case 'r': mode.freshInstanceEachRead = true; break;
            case 'b':
                bufferKb = parseKb(optarg);
                if (!bufferKb) {
                    std::fprintf(stderr, "iwptrace: -b takes a number of KB, not '%s'\n", optarg);
                    return 2;
                }
                break;
            case 'm': module = optarg; break;
            case 'h': std::fputs(usage, stdout); return 0;
            default: std::fputs(usage, stderr); return 2;
        }
    }
    if (optind >= argc) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The filter reads the option from the same utility library, which this program links.
    if (bufferKb) UTSetGlobalOption(112, &*bufferKb, sizeof *bufferKb);
    auto filter = iwphost::FilterModule::load(module);
    if (!filter) {
        std::fprintf(stderr, "iwptrace: %s\n", filter.error().message.c_str());
        return 1;
    }
    int status = 0;
    for (int i = optind; i < argc; ++i) {
        auto out = convert((*filter)->api(), argv[i], mode);
        if (!out) {
            std::fprintf(stderr, "iwptrace: %s\n", out.error().message.c_str());
            status = 1;
            continue;
        }
        std::fwrite(out->data(), 1, out->size(), stdout);
    }
    return status;
}
