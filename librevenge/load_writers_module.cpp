#include "librevenge/load_writers_module.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "host/quoted_name.h"
#include "librevenge/office_export.h"
#include "librevenge/writers.h"
#include "librevenge/writers_module.h"

namespace iwphost {

namespace {

struct LoadedModule {
    std::filesystem::path path;
    std::once_flag once;
    Result<bool> loaded = Error{"the writers module was not loaded"};
    FormatWriters writers;
};

LoadedModule& module() {
    static LoadedModule m;
    return m;
}

// The module stays loaded until the process ends: the routines it registers with the
// filter and the writers it makes are its code.
Result<bool> openModule(LoadedModule& m) {
    const std::string named = "the writers of odt, fodt and raw (" + quotedName(m.path.string()) + ")";
    void* handle = ::dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return Error{named + " could not be loaded: " + (why != nullptr ? why : "no reason given")};
    }
    auto entry = reinterpret_cast<WritersModuleEntry>(::dlsym(handle, writersModuleEntry));
    if (entry == nullptr) {
        ::dlclose(handle);
        return Error{named + " is not a writers module: it has no " + writersModuleEntry};
    }
    if (!entry(writersModuleInterface, &m.writers) || m.writers.make == nullptr || m.writers.registrations == nullptr) {
        m.writers = {};
        ::dlclose(handle);
        return Error{named + " was built for another iwpconv"};
    }
    return true;
}

Result<std::unique_ptr<DocumentWriter>> makeThroughModule(Format format, std::ostream& out, const Charset& charset,
                                                          const WriterSettings& settings) {
    if (auto loaded = loadWritersModule(); !loaded) return loaded.error();
    return module().writers.make(format, out, charset, settings);
}

// Asked for after makeWriter, so the module is loaded; were it not, the routines that go
// through the sink's members serve any writer.
std::vector<Registration> registrationsThroughModule(Format format) {
    if (auto loaded = loadWritersModule(); !loaded) return sinkRegistrations();
    return module().writers.registrations(format);
}

}  // namespace

void registerLibrevengeFormatsOnDemand(std::filesystem::path path) {
    module().path = std::move(path);
    const FormatWriters onDemand{.make = makeThroughModule, .registrations = registrationsThroughModule};
    for (Format format : librevengeFormats) registerFormatWriters(format, onDemand);
    registerOfficeFormats();
}

bool needsWritersModule(Format format) {
    // pdf and docx are exported from the odt writer's package.
    return std::ranges::find(librevengeFormats, format) != librevengeFormats.end() || isOfficeFormat(format);
}

Result<bool> loadWritersModule() {
    LoadedModule& m = module();
    std::call_once(m.once, [&m] { m.loaded = openModule(m); });
    return m.loaded;
}

}  // namespace iwphost
