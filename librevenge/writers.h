// Output formats written through librevenge: the filter's host calls go through the
// LibrevengeAdapter to a generator, and the generator's output to the stream.
//
//   auto writer = makeLibrevengeWriter(LibrevengeFormat::odt, out, **charsetNamed("cp437"));
//   ... deliver the filter's calls to *writer ...
//   if (auto done = writer->finish(); !done) report(done.error().message);
//
//   odt   an OpenDocument text package (zip), from libodfgen's OdtGenerator; built in
//         memory and copied to the stream at finish()
//   fodt  the same document as one flat XML file, written at the document's end
//   html  a page from our own HtmlTextGenerator, written paragraph by paragraph: the
//         same bytes as the html format's own writer (formats/html_writer.h), which
//         iwpconv uses and which needs no librevenge
//   raw   librevenge's RVNGRawTextGenerator: one line per librevenge call, the usual
//         debugging view of the document libraries
#pragma once

#include <array>
#include <iosfwd>
#include <memory>
#include <string_view>
#include <vector>

#include "formats/charset.h"
#include "formats/registry.h"
#include "formats/writer_settings.h"
#include "host/sink.h"
#include "host/sink_routines.h"

namespace iwphost {

enum class LibrevengeFormat { odt, fodt, html, raw };

std::string_view extensionOf(LibrevengeFormat format);  // "odt", "fodt", "html", "raw"

// settings: what the HTML title and the ODF metadata say of the document's source, the
// font (Liberation Mono 12 pt: ten to the inch), and limits.generatorBytes, which bounds
// odt and fodt (html and raw hold one paragraph at most).
std::unique_ptr<DocumentWriter> makeLibrevengeWriter(LibrevengeFormat format, std::ostream& out, const Charset& charset,
                                                     const WriterSettings& settings = {});

// The routines to register for the writer makeLibrevengeWriter makes for the format.
std::vector<Registration> librevengeRegistrations(LibrevengeFormat format);

// The registry's formats these writers write, and their writers: makeLibrevengeWriter
// and librevengeRegistrations under the registry's names.
inline constexpr std::array<Format, 3> librevengeFormats{Format::odt, Format::fodt, Format::raw};
FormatWriters librevengeFormatWriters();

}  // namespace iwphost
