// iwptrace: runs Wang IWP files through the filter module and prints what a host
// receives, as the trace form (one host call per line) or as plain text.
//
//   iwptrace [-t] [-m MODULE] FILE...
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/filter_api.h"
#include "host/filter_module.h"
#include "host/filter_session.h"
#include "host/host_io.h"
#include "host/host_trace.h"
#include "host/recording_host.h"

namespace {

constexpr const char* usage = "usage: iwptrace [-t] [-m MODULE] FILE...\n"
                              "  -t         print the document's text instead of the host calls\n"
                              "  -m MODULE  the filter module to load (default: $IWPFILTER_MODULE, or the one built\n"
                              "             with this program)\n";

iwphost::Result<std::string> convert(const iwphost::FilterApi& api, const std::filesystem::path& file,
                                     bool asText) {
    auto io = iwphost::fileHostIo(file);
    if (!io) return io.error();
    iwphost::RecordingHost host;
    auto run = iwphost::runConversion(api, (*io)->hostIo(), host);
    if (!run) return iwphost::Error{file.string() + ": " + run.error().message};
    return asText ? iwphost::plainText(host.calls()) : iwphost::toText(host.calls());
}

}  // namespace

int main(int argc, char** argv) {
    bool asText = false;
    std::string module;
    if (const char* fromEnv = std::getenv("IWPFILTER_MODULE")) module = fromEnv;
    if (module.empty()) module = IWP_DEFAULT_MODULE;
    int opt;
    while ((opt = getopt(argc, argv, "tm:h")) != -1) {
        switch (opt) {
            case 't': asText = true; break;
            case 'm': module = optarg; break;
            case 'h': std::fputs(usage, stdout); return 0;
            default: std::fputs(usage, stderr); return 2;
        }
    }
    if (optind >= argc) {
        std::fputs(usage, stderr);
        return 2;
    }
    auto filter = iwphost::FilterModule::load(module);
    if (!filter) {
        std::fprintf(stderr, "iwptrace: %s\n", filter.error().message.c_str());
        return 1;
    }
    int status = 0;
    for (int i = optind; i < argc; ++i) {
        auto out = convert((*filter)->api(), argv[i], asText);
        if (!out) {
            std::fprintf(stderr, "iwptrace: %s\n", out.error().message.c_str());
            status = 1;
            continue;
        }
        std::fwrite(out->data(), 1, out->size(), stdout);
    }
    return status;
}
