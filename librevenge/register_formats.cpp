#include "librevenge/register_formats.h"

#include <string>

#include "formats/registry.h"
#include "librevenge/office_export.h"
#include "librevenge/writers.h"

namespace iwphost {

namespace {

LibrevengeFormat librevengeFormatOf(Format format) {
    switch (format) {
        case Format::odt: return LibrevengeFormat::odt;
        case Format::fodt: return LibrevengeFormat::fodt;
        default: return LibrevengeFormat::raw;
    }
}

Result<std::unique_ptr<DocumentWriter>> makeThroughLibrevenge(Format format, std::ostream& out, const Charset& charset,
                                                              const WriterSettings& settings) {
    return makeLibrevengeWriter(librevengeFormatOf(format), out, charset, settings);
}

std::vector<Registration> registrationsThroughLibrevenge(Format format) {
    return librevengeRegistrations(librevengeFormatOf(format));
}

Result<std::unique_ptr<DocumentWriter>> madeByTheOfficeWriter(Format format, std::ostream&, const Charset&,
                                                              const WriterSettings&) {
    std::string message = "the ";
    message += formatInfo(format).name;
    message += " format is written through LibreOffice";
    return Error{std::move(message)};
}

std::vector<Registration> registrationsOfTheOfficeWriter(Format) { return officeRegistrations(); }

}  // namespace

void registerLibrevengeFormats() {
    const FormatWriters librevenge{.make = makeThroughLibrevenge, .registrations = registrationsThroughLibrevenge};
    // html is the core's own writer.
    for (Format format : {Format::odt, Format::fodt, Format::raw}) registerFormatWriters(format, librevenge);
    const FormatWriters office{.make = madeByTheOfficeWriter, .registrations = registrationsOfTheOfficeWriter};
    registerFormatWriters(Format::pdf, office);
    registerFormatWriters(Format::docx, office);
}

}  // namespace iwphost
