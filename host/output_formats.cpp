/*
 * Keeps one table of output formats and answers from it: lookup by name, extension or enum value,
 * whether this build offers a format, and which writer and host routines serve it. Text, trace and
 * HTML have writers in every build; the rest depend on the macros IWP_WITH_LIBREVENGE and
 * IWP_LIBREVENGE_HTML_ONLY. makeWriter and registrationsFor choose by the same formats, so a
 * change to a format's writer needs a matching change to its registrations.
 */
#include "host/output_formats.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "host/html_writer.h"
#include "host/text_writer.h"
#include "host/trace_writer.h"
#if defined(IWP_WITH_LIBREVENGE)
#include "host/librevenge_writers.h"
#if !defined(IWP_LIBREVENGE_HTML_ONLY)
#include "host/office_export.h"
#endif
#endif

namespace iwphost {

namespace {

constexpr FormatInfo formats[] = {
    {Format::odt, "odt", ".odt", true},      {Format::fodt, "fodt", ".fodt", false},
    {Format::html, "html", ".html", false},  {Format::text, "text", ".txt", false},
    {Format::raw, "raw", ".raw", false},     {Format::trace, "trace", ".trace", false},
    {Format::pdf, "pdf", ".pdf", true},      {Format::docx, "docx", ".docx", true},
};

bool isLibrevengeFormat(Format format) {
    return format != Format::text && format != Format::trace && format != Format::html;
}

}  // namespace

std::span<const FormatInfo> allFormats() { return formats; }

const FormatInfo& formatInfo(Format format) {
    for (const FormatInfo& f : formats)
        if (f.format == format) return f;
    // A value missing from the table gets the entry at index 3, text, so that there is always a
    // reference to return; reordering the table changes this fallback.
    return formats[3];
}

Result<Format> formatNamed(std::string_view name) {
    const auto sameLetters = [](std::string_view a, std::string_view b) {
        // The four-iterator form compares lengths too, so "ODT" matches "odt" but "od" does not.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            // std::tolower is undefined for negative values other than EOF, and a plain char above
            // 0x7F may be negative, hence the casts.
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    };
    // Grows as the search goes, so it holds every name just when no entry matched: "odt, fodt,
    // html" and so on.
    std::string known;
    for (const FormatInfo& f : formats) {
        if (sameLetters(f.name, name)) return f.format;
        known += (known.empty() ? "" : ", ") + std::string(f.name);
    }
    return Error{"unknown format '" + std::string(name) + "' (known: " + known + ")"};
}

bool formatConcatenates(Format format) {
    return format == Format::text || format == Format::trace || format == Format::raw;
}

// The match is exact, dot and case included: ".txt" gives text, while "txt" and ".TXT" give the
// error.
Result<Format> formatOfExtension(std::string_view extension) {
    for (const FormatInfo& f : formats)
        if (f.extension == extension) return f.format;
    return Error{"no format writes '" + std::string(extension) + "' files"};
}

#if defined(IWP_WITH_LIBREVENGE)
constexpr bool withLibrevenge = true;

LibrevengeFormat librevengeFormatOf(Format format) {
    switch (format) {
        case Format::odt: return LibrevengeFormat::odt;
        case Format::fodt: return LibrevengeFormat::fodt;
        case Format::html: return LibrevengeFormat::html;
        // pdf and docx would land here as raw; makeWriter turns them away before it asks for this
        // mapping.
        default: return LibrevengeFormat::raw;
    }
}
#else
constexpr bool withLibrevenge = false;
#endif

bool isBuiltIn(Format format) {
#if defined(IWP_LIBREVENGE_HTML_ONLY)
    if (isLibrevengeFormat(format)) return false;
#endif
    return withLibrevenge || !isLibrevengeFormat(format);
}

bool isOfficeFormat(Format format) { return format == Format::pdf || format == Format::docx; }

Result<std::unique_ptr<DocumentWriter>> makeWriter(Format format, std::ostream& out, const Charset& charset,
                                                   const WriterSettings& settings) {
    switch (format) {
        case Format::text: return std::unique_ptr<DocumentWriter>(new TextWriter(out, charset));
        case Format::trace: return std::unique_ptr<DocumentWriter>(new TraceWriter(out));
        case Format::html: return std::unique_ptr<DocumentWriter>(new HtmlWriter(out, charset, settings));
        default: break;
    }
    if (isOfficeFormat(format) && withLibrevenge)
        return Error{"the " + std::string(formatInfo(format).name) + " format is written through LibreOffice"};
#if defined(IWP_WITH_LIBREVENGE)
    // A null writer is not returned: it falls through to the "not built in" error below.
    if (auto writer = makeLibrevengeWriter(librevengeFormatOf(format), out, charset, settings))
        return Result<std::unique_ptr<DocumentWriter>>(std::move(writer));
#else
    (void)settings;
#endif
    return Error{"the " + std::string(formatInfo(format).name) +
                 " format is not built in (it needs librevenge; configure with IWP_WITH_LIBREVENGE=ON)"};
}

std::vector<Registration> registrationsFor(Format format) {
    switch (format) {
        case Format::text: return sinkRegistrationsFor<TextWriter>();
        case Format::trace: return sinkRegistrationsFor<TraceWriter>();
        case Format::html: return sinkRegistrationsFor<HtmlWriter>();
        default: break;
    }
#if defined(IWP_WITH_LIBREVENGE)
#if !defined(IWP_LIBREVENGE_HTML_ONLY)
    if (isOfficeFormat(format)) return officeRegistrations();
#endif
    return librevengeRegistrations(librevengeFormatOf(format));
#else
    return sinkRegistrations();
#endif
}

}  // namespace iwphost
