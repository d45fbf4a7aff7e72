// The output formats a conversion can write, by name and file extension, and the writer
// for each. text, trace and html are always built; the others are written by libraries
// outside this one, which register their writers here (registerFormatWriters): odt, fodt
// and raw by the librevenge writers, pdf and docx by LibreOffice's export of the odt. A
// format nobody registered answers that it is not built in.
//
//   auto format = formatNamed("text");
//   auto writer = makeWriter(*format, out, **charsetNamed("cp437"));
//   runConversion(api, io, **writer);
//   (*writer)->finish();
#pragma once

#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "formats/charset.h"
#include "formats/writer_settings.h"
#include "host/result.h"
#include "host/sink.h"
#include "host/sink_routines.h"

namespace iwphost {

enum class Format { odt, fodt, html, text, raw, trace, pdf, docx };

struct FormatInfo {
    Format format;
    std::string_view name;       // as given to -f
    std::string_view extension;  // with its dot
    bool binary;                 // not for a terminal
};

std::span<const FormatInfo> allFormats();
const FormatInfo& formatInfo(Format format);
// The format of that name, in any case ("odt", "ODT"), or an error that lists the known ones.
Result<Format> formatNamed(std::string_view name);
// Whether the outputs of several documents may follow one another in one stream: lines
// of text, of a trace, of librevenge calls. A package or a page is one document.
bool formatConcatenates(Format format);
// The format whose files carry that extension (".txt"), or an error.
Result<Format> formatOfExtension(std::string_view extension);
// Whether this build has the writer of the format.
bool isBuiltIn(Format format);

// pdf and docx are written through LibreOffice, by makeOfficeWriter (librevenge/office_export.h),
// which needs an OfficeBridge; makeWriter answers with an error for them.
bool isOfficeFormat(Format format);
Result<std::unique_ptr<DocumentWriter>> makeWriter(Format format, std::ostream& out, const Charset& charset,
                                                   const WriterSettings& settings = {});

// The routines to register for the writer that makeWriter makes for the format: the
// character routine of text and trace calls their own member directly.
std::vector<Registration> registrationsFor(Format format);

// The writer of a format that a library outside the core provides. make may answer
// with an error (pdf and docx are made by makeOfficeWriter, not here).
struct FormatWriters {
    Result<std::unique_ptr<DocumentWriter>> (*make)(Format format, std::ostream& out, const Charset& charset,
                                                    const WriterSettings& settings) = nullptr;
    std::vector<Registration> (*registrations)(Format format) = nullptr;
};
// Makes the format built in, with these writers. Called before any conversion starts
// (the table is not locked): a program registers the libraries it links at its start.
// text and trace are built in already and cannot be replaced.
void registerFormatWriters(Format format, FormatWriters writers);

}  // namespace iwphost
