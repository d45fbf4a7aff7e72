// The filter module loaded the way a host loads it: by path, with every entry point
// found by its export name. The module stays loaded while the FilterModule lives.
//
//   auto module = FilterModule::load(path);
//   if (!module) return module.error();        // names the path and the reason
//   runConversion((*module)->api(), io, host);
#pragma once

#include <memory>
#include <string>

#include "host/filter_api.h"
#include "host/result.h"

namespace iwphost {

class FilterModule {
public:
    static Result<std::unique_ptr<FilterModule>> load(const std::string& path);
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    const FilterApi& api() const { return api_; }

private:
    explicit FilterModule(void* handle) : handle_(handle) {}
    void* handle_;
    FilterApi api_;
};

// The module a program loads unless told otherwise: $IWPFILTER_MODULE when it is set and
// not empty, else `builtIn` (a file name alone, which the system finds through the
// program's run path: the module built beside it, or the installed one once installed).
std::string defaultModulePath(const std::string& builtIn);

}  // namespace iwphost
