// Makes the formats written through librevenge built in: odt, fodt and raw, and,
// where the LibreOffice export is built, pdf and docx (which makeOfficeWriter makes; the
// registry's makeWriter answers that they are written through LibreOffice). A program
// that links this library calls it once at its start, before any conversion.
#pragma once

namespace iwphost {

void registerLibrevengeFormats();

}  // namespace iwphost
