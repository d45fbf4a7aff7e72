#include "host/filter_module.h"

#include <dlfcn.h>

#include <type_traits>

namespace iwphost {

Result<std::unique_ptr<FilterModule>> FilterModule::load(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return Error{path + ": cannot load the filter module: " + dlerror()};
    std::unique_ptr<FilterModule> module(new FilterModule(handle));
    std::string missing;
    forEachEntryPoint(module->api_, [&](const char* name, auto& fn) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
        if (fn == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    });
    if (!missing.empty()) return Error{path + ": not a filter module, it lacks " + missing};
    return module;
}

FilterModule::~FilterModule() { dlclose(handle_); }

}  // namespace iwphost
