// The entry of the writers module; the rest of the module is the writers themselves.
#include "librevenge/writers_module.h"

#include <type_traits>

#include "librevenge/writers.h"

extern "C" [[gnu::visibility("default")]] bool iwp_librevenge_writers(uint32_t interface,
                                                                      iwphost::FormatWriters* writers) {
    if (interface != iwphost::writersModuleInterface || writers == nullptr) return false;
    *writers = iwphost::librevengeFormatWriters();
    return true;
}

static_assert(std::is_same_v<decltype(&iwp_librevenge_writers), iwphost::WritersModuleEntry>,
              "the loader calls the entry through WritersModuleEntry");
