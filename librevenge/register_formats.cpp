#include "librevenge/register_formats.h"

#include "formats/registry.h"
#include "librevenge/office_export.h"
#include "librevenge/writers.h"

namespace iwphost {

void registerLibrevengeFormats() {
    // html is the core's own writer.
    for (Format format : librevengeFormats) registerFormatWriters(format, librevengeFormatWriters());
    registerOfficeFormats();
}

}  // namespace iwphost
