// The odt, fodt and raw writers as a module that a program loads when one of those
// formats is asked for, so that a conversion to text, a trace or html does not load
// librevenge, libodfgen, libxml2 and ICU at its start. iwpconv loads it; a program that
// links iwplibrevenge has the same writers linked in and needs no module.
//
// The module is built with the program, from the same sources, and installed beside it
// in the package's own library folder; it takes the host and formats code (the sink's
// registry, the sink routines' thread-local, the charsets) from the program that loads
// it, which exports them. Its one entry fills in the registry's writers for those formats.
#pragma once

#include <cstdint>

#include "formats/registry.h"

namespace iwphost {

// Raised whenever what the entry hands over, or the records it names, change shape.
inline constexpr uint32_t writersModuleInterface = 1;

inline constexpr const char* writersModuleEntry = "iwp_librevenge_writers";

// The entry: fills in `writers` and answers true, or answers false for an interface it
// was not built for.
using WritersModuleEntry = bool (*)(uint32_t interface, FormatWriters* writers);

}  // namespace iwphost
