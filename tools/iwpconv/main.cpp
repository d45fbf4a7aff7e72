// iwpconv: converts Wang IWP documents through the filter module, loaded the way a host
// loads it, into text, a trace of the host calls, or (with the librevenge writers) odt,
// fodt, html and librevenge's raw form, and through LibreOffice pdf (PDF/A-2) and docx;
// and describes what a file holds.
//
//   iwpconv [options] FILE...
//   iwpconv [options] -r DIR...
//   iwpconv info [--json] FILE...
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "formats/registry.h"
#include "host/buffer_option.h"
#include "host/filter_module.h"
#ifdef IWP_WITH_LIBREVENGE
#include "librevenge/load_writers_module.h"
#include "librevenge/office_export.h"
#endif
#include "tools/atomic_output.h"
#include "tools/iwpconv/batch.h"
#include "tools/iwpconv/convert.h"
#include "tools/iwpconv/info.h"
#include "tools/iwpconv/inputs.h"
#include "tools/iwpconv/options.h"
#include "tools/iwpconv/report.h"

namespace {

using namespace iwpconv;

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
    if (::dladdr(reinterpret_cast<void*>(api.getInfo), &where) != 0 && where.dli_fname != nullptr)
        path = where.dli_fname;
    std::printf("filter module %s: built %s %s, file format %u\n", path.c_str(), b->date, b->time,
                static_cast<unsigned>(b->formatId));
    return 0;
}

#ifdef IWP_WITH_LIBREVENGE
// A file this program runs with: beside it in the build tree, else where it is installed
// (`installed`, relative to the program's folder). The bridge to LibreOffice for pdf and
// docx, and the writers module for odt, fodt and raw.
fs::path companionFile(const char* name, const char* installed) {
    std::error_code ec;
    const fs::path here = fs::read_symlink("/proc/self/exe", ec).parent_path();
    fs::path built = here / name;
    if (fs::is_regular_file(built, ec)) return built;
    return (here / installed / name).lexically_normal();
}
fs::path officeBridgePath() { return companionFile("office_bridge.py", IWP_BRIDGE_FROM_BIN); }
fs::path writersModulePath() { return companionFile("iwpconv-librevenge.so", IWP_WRITERS_FROM_BIN); }
#endif

int run(int argc, char** argv) {
    Options o = parseOptions(argc, argv);
    if (o.version) return printVersion(o);
    refuseUnbuiltBatchOptions(o);
    Gathered gathered = gatherInputs(o);
    if (o.arguments.empty() && o.filesFrom.empty()) throw UsageError{"no input files"};
    if (!o.info && !iwphost::isBuiltIn(o.format))
        throw UsageError{"the " + std::string(iwphost::formatInfo(o.format).name) +
                         " format is not built in (it needs librevenge; configure with IWP_WITH_LIBREVENGE=ON)"};

    BatchContext context;
#ifdef IWP_WITH_LIBREVENGE
    // A missing or broken writers module is said once, before any work.
    if (!o.info && iwphost::needsWritersModule(o.format)) {
        if (auto loaded = iwphost::loadWritersModule(); !loaded) {
            reporter.line("-f " + std::string(iwphost::formatInfo(o.format).name) + ": " + loaded.error().message);
            return 1;
        }
    }
    // Without LibreOffice nothing can be converted: said once, before any work.
    if (!o.info && iwphost::isOfficeFormat(o.format)) {
        auto office = iwphost::findOffice({.soffice = o.soffice,
                                           .bridge = officeBridgePath(),
                                           .timeLimitSeconds = static_cast<double>(o.officeTimeout)});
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
    int failure = 1;
    auto batch = BatchRecord::open(o, (*module)->api(), &failure);
    if (!batch) {
        reporter.line(batch.error().message);
        return failure;
    }
    context.batch = batch->get();
    iwpconv::removeTemporariesOnSignal();
    noteInterruptions(!o.manifest.empty());
    return runConversions(o, (*module)->api(), gathered, context);
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
#ifdef IWP_WITH_LIBREVENGE
    iwphost::registerLibrevengeFormatsOnDemand(writersModulePath());
#endif
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "iwpconv: %s\n%s", e.message.c_str(), "Try 'iwpconv --help'.\n");
        return 2;
    }
}
