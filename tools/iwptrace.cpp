// iwptrace: runs Wang IWP files through the filter module and prints what a host
// receives, as the trace form (one host call per line) or as plain text.
//
//   iwptrace [-t] [-p] [-r] [-b KB] [-m MODULE] FILE...
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/trace_writer.h"
#include "host/buffer_option.h"
#include "host/filter_api.h"
#include "host/filter_module.h"
#include "host/filter_session.h"
#include "host/io.h"
#include "host/sink_routines.h"
#include "host/trace_text_writer.h"

namespace {

constexpr const char* usage =
    "usage: iwptrace [-t] [-p] [-r] [-b KB] [-m MODULE] FILE...\n"
    "Prints the host calls the filter makes for each Wang IWP FILE.\n"
    "  -t         print the document's text instead of the host calls\n"
    "  -p         answer 1 at every paragraph break: one VwStreamRead per paragraph\n"
    "  -r         as -p, and resume each read in a fresh instance from the saved position\n"
    "  -b KB      the read buffer size that the host's option 112 gives\n"
    "  -m MODULE  the filter module to load (default: $IWPFILTER_MODULE, or " IWP_DEFAULT_MODULE
    "\n"
    "             found beside this program's libraries)\n"
    "  -h, --help this text; --version: the program's version\n"
    "Exit status: 0 when every file converted, 1 when one did not, 2 for a usage error.\n";

struct DriverMode {
    bool asText = false;
    bool stopAtParagraphs = false;
    bool freshInstanceEachRead = false;
};

constexpr size_t maxReads = 100000;

// The sink the filter calls: it answers the breaks as the driver mode asks and hands
// every call on to the writer, which prints it as it comes.
class DrivenSink : public iwphost::HostSink {
public:
    DrivenSink(iwphost::DocumentWriter& writer, bool stopAtParagraphs)
        : writer_(writer), stopAtParagraphs_(stopAtParagraphs) {}

    void emitChar(uint32_t ch) override { writer_.emitChar(ch); }
    void emitSpecial(uint32_t code) override { writer_.emitSpecial(code); }
    void emitTabStop(const TabStopDef& stop) override { writer_.emitTabStop(stop); }
    int32_t emitBreak(uint32_t code, uint32_t zero) override {
        writer_.emitBreak(code, zero);
        return stopAtParagraphs_ && code == breakParagraph ? 1 : 0;
    }
    void startSection(uint32_t a, uint32_t b, uint32_t c) override { writer_.startSection(a, b, c); }
    void setLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c) override {
        writer_.setLineSpacing(kind, twips, b, c);
    }
    void setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) override {
        writer_.setFormat(selector, a, b, c);
    }

private:
    iwphost::DocumentWriter& writer_;
    bool stopAtParagraphs_;
};

// Each read in an instance of its own, over a HostIo of its own: the first instance
// announces the section; each later one opens the document and resumes at the position
// the one before it saved. The number of reads made.
iwphost::Result<size_t> convertResumingEachRead(const iwphost::FilterApi& api, const std::filesystem::path& file,
                                                iwphost::HostSink& sink) {
    std::unique_ptr<iwphost::LoggedHostIo> io;
    std::unique_ptr<iwphost::FilterSession> session;
    auto startInstance = [&]() -> iwphost::Result<iwphost::FilterSession*> {
        session.reset();
        auto opened = iwphost::fileHostIo(file, {.keepLog = false});
        if (!opened) return opened.error();
        io = std::move(*opened);
        auto started = iwphost::FilterSession::start(api, io->hostIo(), sink, iwphost::sinkRegistrations());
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

// Converts one file, printing to `out` as the calls arrive. On a failure what was
// printed stands, and the error names the file.
iwphost::Result<iwphost::DocumentWriter::Done> convert(const iwphost::FilterApi& api, const std::filesystem::path& file,
                                                       const DriverMode& mode, std::ostream& out) {
    std::unique_ptr<iwphost::DocumentWriter> writer;
    if (mode.asText) writer = std::make_unique<iwphost::TraceTextWriter>(out);
    else writer = std::make_unique<iwphost::TraceWriter>(out);
    DrivenSink sink(*writer, mode.stopAtParagraphs || mode.freshInstanceEachRead);
    auto run = [&]() -> iwphost::Result<size_t> {
        if (mode.freshInstanceEachRead) return convertResumingEachRead(api, file, sink);
        auto io = iwphost::fileHostIo(file, {.keepLog = false});
        if (!io) return io.error();
        auto converted = iwphost::runConversion(api, (*io)->hostIo(), sink, {.maxReads = maxReads});
        if (!converted) return converted.error();
        return converted->readStarts.size();
    }();
    auto written = writer->finish();
    if (!run) return iwphost::Error{file.string() + ": " + run.error().message};
    if (!written) return iwphost::Error{file.string() + ": " + written.error().message};
    return written;
}

std::optional<uint32_t> parseKb(std::string_view text) {
    uint32_t kb = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), kb);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return kb;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("iwptrace %s\n", IWP_VERSION);
        return 0;
    }
#if defined(_WIN32)
    // The trace and the text are the same bytes on every system: no CRLF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    DriverMode mode;
    std::optional<uint32_t> bufferKb;
    std::string module = iwphost::defaultModulePath(IWP_DEFAULT_MODULE);
    enum { optVersion = 256 };
    static const option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, optVersion},
        {nullptr, 0, nullptr, 0},
    };
    int opt;
    while ((opt = getopt_long(argc, argv, "tprb:m:h", longOptions, nullptr)) != -1) {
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
            case optVersion: std::printf("iwptrace %s\n", IWP_VERSION); return 0;
            default: std::fputs(usage, stderr); return 2;
        }
    }
    if (optind >= argc) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The filter reads the option from the same utility library, which this program links.
    if (bufferKb) iwphost::setReadBufferKb(*bufferKb);
    auto filter = iwphost::FilterModule::load(module);
    if (!filter) {
        std::fprintf(stderr, "iwptrace: %s\n", filter.error().message.c_str());
        return 1;
    }
    int status = 0;
    for (int i = optind; i < argc; ++i) {
        auto done = convert((*filter)->api(), argv[i], mode, std::cout);
        if (!done) {
            std::fprintf(stderr, "iwptrace: %s\n", done.error().message.c_str());
            status = 1;
        }
    }
    return status;
}
