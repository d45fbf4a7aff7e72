#include "formats/registry.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

#include "formats/html_writer.h"
#include "formats/text_writer.h"
#include "formats/trace_writer.h"

namespace iwphost {

namespace {

constexpr FormatInfo formats[] = {
    {Format::odt, "odt", ".odt", true},     {Format::fodt, "fodt", ".fodt", false},
    {Format::html, "html", ".html", false}, {Format::text, "text", ".txt", false},
    {Format::raw, "raw", ".raw", false},    {Format::trace, "trace", ".trace", false},
    {Format::pdf, "pdf", ".pdf", true},     {Format::docx, "docx", ".docx", true},
};

bool isCoreFormat(Format format) { return format == Format::text || format == Format::trace || format == Format::html; }

// The writers registered from outside, by Format. Constant-initialised, so a library
// may register from its own start-up code in any order.
constinit FormatWriters registered[std::size(formats)] = {};

FormatWriters& registeredFor(Format format) { return registered[static_cast<size_t>(format)]; }

}  // namespace

static_assert(std::size(formats) == static_cast<size_t>(Format::docx) + 1, "one entry per Format, in its order");

void registerFormatWriters(Format format, FormatWriters writers) {
    if (!isCoreFormat(format)) registeredFor(format) = writers;
}

std::span<const FormatInfo> allFormats() { return formats; }

const FormatInfo& formatInfo(Format format) {
    for (const FormatInfo& f : formats)
        if (f.format == format) return f;
    return formats[3];
}

Result<Format> formatNamed(std::string_view name) {
    const auto sameLetters = [](std::string_view a, std::string_view b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    };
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

Result<Format> formatOfExtension(std::string_view extension) {
    for (const FormatInfo& f : formats)
        if (f.extension == extension) return f.format;
    return Error{"no format writes '" + std::string(extension) + "' files"};
}

bool isBuiltIn(Format format) { return isCoreFormat(format) || registeredFor(format).make != nullptr; }

bool isOfficeFormat(Format format) { return format == Format::pdf || format == Format::docx; }

Result<std::unique_ptr<DocumentWriter>> makeWriter(Format format, std::ostream& out, const Charset& charset,
                                                   const WriterSettings& settings) {
    switch (format) {
        case Format::text: return std::unique_ptr<DocumentWriter>(new TextWriter(out, charset));
        case Format::trace: return std::unique_ptr<DocumentWriter>(new TraceWriter(out));
        case Format::html: return std::unique_ptr<DocumentWriter>(new HtmlWriter(out, charset, settings));
        default: break;
    }
    if (const FormatWriters& writers = registeredFor(format); writers.make != nullptr)
        return writers.make(format, out, charset, settings);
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
    if (const FormatWriters& writers = registeredFor(format); writers.registrations != nullptr)
        return writers.registrations(format);
    return sinkRegistrations();
}

}  // namespace iwphost
