/*
 * Loads the filter as a shared library and fills a FilterApi with its exports. openModule,
 * findExport and closeModule hide the difference between Windows and dlopen systems, and the rest
 * reaches the library only through them. load() refuses a library that lacks an entry point, so
 * the api() of a loaded module is complete.
 */
#include "host/filter_module.h"

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <type_traits>

namespace iwphost {

namespace {

#if defined(_WIN32)
// A DLL loaded by its full path finds the DLLs it imports (tvkut.dll) in its own folder.
void* openModule(const std::string& path, std::string& reason) {
    std::filesystem::path p(path);
    // The altered search path is defined only for absolute paths; other names go through the
    // system's usual search.
    HMODULE handle = p.is_absolute() ? LoadLibraryExW(p.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                     : LoadLibraryW(p.c_str());
    if (handle == nullptr) reason = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(handle);
}

// void(*)(void) converts to every function pointer type without a cast-function-type warning.
using AnyFunction = void (*)(void);
AnyFunction findExport(void* handle, const char* name) {
    return reinterpret_cast<AnyFunction>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeModule(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* openModule(const std::string& path, std::string& reason) {
    // RTLD_NOW makes an unresolved function fail here, with a reason, rather than at its first
    // call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) reason = dlerror();
    return handle;
}

void* findExport(void* handle, const char* name) { return dlsym(handle, name); }

void closeModule(void* handle) { dlclose(handle); }
#endif

}  // namespace

Result<std::unique_ptr<FilterModule>> FilterModule::load(const std::string& path) {
    std::string reason;
    void* handle = openModule(path, reason);
    if (handle == nullptr) return Error{path + ": cannot load the filter module: " + reason};
    // Takes ownership before the lookups, so the error return below also unloads the library.
    std::unique_ptr<FilterModule> module(new FilterModule(handle));
    std::string missing;
    forEachEntryPoint(module->api_, [&](const char* name, auto& fn) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(findExport(handle, name));
        // Gathers the missing names instead of stopping at the first, giving for example
        // "VwStreamTell, VwStreamSeek".
        if (fn == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    });
    if (!missing.empty()) return Error{path + ": not a filter module, it lacks " + missing};
    return module;
}

// Function pointers copied from api() dangle after this, so sessions must be finished first.
FilterModule::~FilterModule() { closeModule(handle_); }

std::string defaultModulePath(const std::string& builtIn) {
    const char* fromEnv = std::getenv("IWPFILTER_MODULE");
    return fromEnv != nullptr && *fromEnv != '\0' ? std::string(fromEnv) : builtIn;
}

}  // namespace iwphost
