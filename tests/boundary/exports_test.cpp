// The shared module's dynamic symbol table defines the 21 entry points and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "host/filter_api.h"

namespace {

// Defined dynamic symbols of the module, as nm lists them: "address type name".
std::set<std::string> definedDynamicSymbols(const std::string& module) {
    std::string command = std::string(IWP_NM) + " -D --defined-only '" + module + "' 2>&1";
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return names;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (name.empty()) {
            ADD_FAILURE() << "unexpected nm output: " << line;
            continue;
        }
        names.insert(name);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return names;
}

}  // namespace

TEST(Exports, ModuleDefinesExactlyTheEntryPoints) {
    std::set<std::string> expected;
    iwphost::FilterApi api;
    iwphost::forEachEntryPoint(api, [&](const char* name, auto&) { expected.insert(name); });
    ASSERT_EQ(expected.size(), 21u);
    EXPECT_EQ(definedDynamicSymbols(IWP_FILTER_MODULE), expected);
}
