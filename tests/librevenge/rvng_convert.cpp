// Converts a Wang IWP file for the librevenge checks, through the statically linked
// filter:
//
//   rvng_convert odt|fodt|html|raw CHARSET INPUT OUTPUT   through the librevenge writers
//   rvng_convert text CHARSET INPUT OUTPUT                the filter's characters as the
//                                                         recording host saw them
//   rvng_convert layout CHARSET INPUT OUTPUT              the same, one JSON object per
//                                                         paragraph with its layout
//   rvng_convert examples DIR                             writes the example documents
//
// text and layout read the recording host's calls, not the adapter's output, so that
// the checks compare the writers with what the filter sent. Like the adapter, they show
// special 6 as a soft hyphen and unsafe characters as U+FFFD.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <librevenge-stream/librevenge-stream.h>

#include "host/charset.h"
#include "host/filter_session.h"
#include "host/host_io.h"
#include "host/librevenge_writers.h"
#include "host/recording_host.h"
#include "host/rvng_host_io.h"
#include "host/wang_iwp_document.h"
#include "tests/kit/linked_filter.h"
#include "tests/librevenge/example_documents.h"

namespace {

using iwphost::HostCall;
using iwphost::Routine;

int fail(const std::string& message) {
    std::fprintf(stderr, "rvng_convert: %s\n", message.c_str());
    return 1;
}

// The adapter's rule for characters that must not reach the markup.
char32_t shown(const iwphost::Charset& charset, int64_t ch) {
    if (ch < 0 || ch > 255) return 0xFFFD;
    char32_t cp = charset.codePoints[static_cast<size_t>(ch)];
    return (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) ? 0xFFFD : cp;
}

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\t') out += "\\t";
        else out += c;
    }
    return out + "\"";
}

// One paragraph as the filter described it: text, alignment and indent in force at its
// break, the tab stops in force then.
struct Paragraph {
    std::string text;
    int64_t alignment = 1, indentLines = 0, indentFirst = 0;
    std::vector<std::pair<int64_t, bool>> stops;  // twips, decimal
    int64_t lineSpacing = 240;
};

std::vector<Paragraph> paragraphsOf(const std::vector<HostCall>& calls, const iwphost::Charset& charset) {
    std::vector<Paragraph> out;
    Paragraph cur;
    std::vector<std::pair<int64_t, bool>> incoming;
    for (const HostCall& c : calls) {
        switch (c.routine) {
            case Routine::emitChar: iwphost::appendUtf8(cur.text, shown(charset, c.args[0])); break;
            case Routine::emitSpecial:
                if (c.args[0] == specialTab) cur.text += '\t';
                if (c.args[0] == specialCode171) iwphost::appendUtf8(cur.text, 0x00AD);  // the adapter's soft hyphen
                break;
            case Routine::emitTabStop: incoming.push_back({c.args[3], c.args[0] == 4}); break;
            case Routine::setLineSpacing: cur.lineSpacing = c.args[1]; break;
            case Routine::setFormat:
                if (c.args[0] == formatAlignment) cur.alignment = c.args[1];
                if (c.args[0] == formatIndent) cur.indentLines = c.args[1], cur.indentFirst = c.args[3];
                if (c.args[0] == formatTabListOpen) incoming.clear();
                if (c.args[0] == formatTabListClose) cur.stops = incoming;
                break;
            case Routine::emitBreak:
                if (c.args[0] == breakParagraph || !cur.text.empty()) {
                    out.push_back(cur);
                    cur.text.clear();
                }
                break;
            default: break;
        }
    }
    return out;
}

int writeFilterView(bool asLayout, const iwphost::Charset& charset, const char* input, const char* output) {
    auto io = iwphost::fileHostIo(input);
    if (!io) return fail(io.error().message);
    iwphost::RecordingHost host;
    auto run = iwphost::runConversion(iwpkit::linkedFilter(), (*io)->hostIo(), host);
    if (!run) return fail(std::string(input) + ": " + run.error().message);
    std::ofstream out(output, std::ios::binary);
    for (const Paragraph& p : paragraphsOf(host.calls(), charset)) {
        if (!asLayout) {
            out << p.text << '\n';
            continue;
        }
        out << "{\"text\": " << jsonString(p.text) << ", \"alignment\": " << p.alignment
            << ", \"indentLines\": " << p.indentLines << ", \"indentFirst\": " << p.indentFirst
            << ", \"lineSpacing\": " << p.lineSpacing << ", \"stops\": [";
        for (size_t k = 0; k < p.stops.size(); ++k)
            out << (k ? ", " : "") << "[" << p.stops[k].first << ", " << (p.stops[k].second ? "true" : "false") << "]";
        out << "]}\n";
    }
    return out ? 0 : fail(std::string("cannot write ") + output);
}

int writeExamples(const std::string& dir) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    struct Named { const char* name; std::vector<uint8_t> bytes; };
    Named docs[] = {{"layout.iwp", iwptest::layoutDocument()}, {"streams.iwp", iwptest::streamsDocument()}};
    for (const Named& d : docs) {
        std::ofstream out(dir + "/" + d.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<std::streamsize>(d.bytes.size()));
        if (!out) return fail("cannot write " + dir + "/" + d.name);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "examples") return writeExamples(argv[2]);
    if (argc != 5) {
        std::fputs("usage: rvng_convert odt|fodt|html|raw|text|layout CHARSET INPUT OUTPUT\n"
                   "       rvng_convert examples DIR\n", stderr);
        return 2;
    }
    std::string_view format = argv[1];
    auto charset = iwphost::charsetNamed(argv[2]);
    if (!charset) return fail(charset.error().message);
    if (format == "text" || format == "layout") return writeFilterView(format == "layout", **charset, argv[3], argv[4]);

    iwphost::LibrevengeFormat f;
    if (format == "odt") f = iwphost::LibrevengeFormat::odt;
    else if (format == "fodt") f = iwphost::LibrevengeFormat::fodt;
    else if (format == "html") f = iwphost::LibrevengeFormat::html;
    else if (format == "raw") f = iwphost::LibrevengeFormat::raw;
    else return fail("unknown format " + std::string(format));

    librevenge::RVNGFileStream input(argv[3]);
    if (!iwphost::WangIwpDocument::isSupported(&input)) return fail(std::string(argv[3]) + ": not a Wang IWP document");
    iwphost::RvngHostIo io(input);
    std::ofstream out(argv[4], std::ios::binary);
    auto writer = iwphost::makeLibrevengeWriter(f, out, **charset);
    auto run = iwphost::runFilterInto(iwpkit::linkedFilter(), io.hostIo(), *writer);
    auto done = writer->finish();
    if (!run) return fail(std::string(argv[3]) + ": " + run.error().message);
    if (!done) return fail(std::string(argv[4]) + ": " + done.error().message);
    return 0;
}
