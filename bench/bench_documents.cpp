/*
 * Generates benchmark input by drawing pseudo-random text, format lines and attribute runs and
 * laying them out as streams of a DocumentBuilder. makeDocument picks the generator for a shape
 * and hands it the size budget. Each generator seeds its own Lcg with a fixed number, so its draws
 * do not depend on what was built before. The text loops test the budget before adding a paragraph
 * or table, so sizes are approximate.
 */
#include "bench/bench_documents.h"

#include <algorithm>
#include <string>

#include "bench/prose.h"
#include "tests/kit/document_builder.h"

namespace iwpbench {

namespace {

using iwpkit::DocumentBuilder;
using iwpkit::RunPair;
using iwpkit::StreamBuilder;
namespace code = iwpkit::code;

// minLength must not exceed maxLength, because the unsigned difference would wrap. The + 1 makes
// maxLength itself reachable: 10 and 60 draw from 51 values, 10 to 60.
void appendParagraphs(StreamBuilder& stream, Lcg& rng, size_t textBytes, size_t minLength, size_t maxLength) {
    std::string text;
    while (text.size() < textBytes) {
        appendProse(text, rng, minLength + rng.below(static_cast<uint32_t>(maxLength - minLength + 1)));
        text += static_cast<char>(code::paragraphEnd);
    }
    stream.text(text);
}

std::vector<uint8_t> prose(size_t bytes, size_t minLength, size_t maxLength) {
    Lcg rng{1};
    DocumentBuilder doc;
    appendParagraphs(doc.stream(), rng, bytes, minLength, maxLength);
    return doc.build();
}

// Attribute codes that switch the host attributes on and off in many combinations.
constexpr uint8_t runCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 18, 19, 20, 21, 22, 23, 24, 25, 26};

// Streams of about two blocks of text whose runs change every 2 to 6 bytes, with the
// whole table in the chain's last block: 480 pairs, five windows of the run table.
std::vector<uint8_t> attributeRuns(size_t bytes) {
    constexpr size_t pairsPerStream = 480;
    constexpr size_t textPerStream = 2 * iwpkit::contentBytes;  // the marker starts the third block
    constexpr size_t bytesPerStream = 3 * iwpkit::blockBytes;
    // A small request divides to 0 and still gets one stream; a large one stops at 250, so the
    // document grows no further.
    size_t streams = std::clamp<size_t>(bytes / bytesPerStream, 1, 250);
    Lcg rng{3};
    DocumentBuilder doc;
    for (size_t k = 0; k < streams; ++k) {
        std::vector<RunPair> runs;
        // Counts the text bytes the runs account for, starting at the same 3 that is passed to
        // runs() below. The 479 pairs add 2 to 6 bytes each, so it ends between 961 and 2877.
        size_t covered = 3;
        while (runs.size() + 1 < pairsPerStream) {
            uint8_t count = static_cast<uint8_t>(1 + rng.below(5));
            runs.push_back({count, runCodes[rng.below(std::size(runCodes))]});
            covered += count + 1u;
        }
        std::string text;
        while (text.size() < std::min(covered, textPerStream)) {
            appendProse(text, rng, 60 + rng.below(200));
            text += static_cast<char>(code::paragraphEnd);
        }
        // The last paragraph can overshoot. Without this cut the text would run past two blocks
        // and push the run table out of the third; padTextTo then fills a shorter text up to the
        // same length.
        text.resize(std::min(text.size(), textPerStream));
        doc.stream().text(text).padTextTo(textPerStream).runs(3, std::move(runs));
    }
    return doc.build();
}

// A format line with a stop every `spacing` columns, up to `columns`.
void appendFormatLine(std::string& out, char spacingCode, int columns, int spacing) {
    out += static_cast<char>(code::formatLine);
    out += spacingCode;
    // Columns count from 1 and spacing must not be 0. With 60 columns and a spacing of 6 the stops
    // fall on 6, 12 and so on to 60, ten in all.
    for (int c = 1; c <= columns; ++c) out += static_cast<char>(c % spacing == 0 ? code::tab : ' ');
    out += static_cast<char>(code::paragraphEnd);
}

// Tables of figures: a new format line every few rows, and rows of decimal tabs.
std::vector<uint8_t> formatLines(size_t bytes) {
    Lcg rng{4};
    std::string text;
    const char spacings[] = {'1', '2', 'H', 'Q', 'W', '3'};
    while (text.size() < bytes) {
        appendFormatLine(text, spacings[rng.below(std::size(spacings))], 60 + static_cast<int>(rng.below(20)),
                         6 + static_cast<int>(rng.below(6)));
        for (uint32_t row = 0, rows = 2 + rng.below(4); row < rows; ++row) {
            text += proseWords[rng.below(std::size(proseWords))];
            text += static_cast<char>(code::tab);
            for (int figure = 0; figure < 4; ++figure) {
                text += static_cast<char>(code::decimalTab);
                text += std::to_string(rng.below(100000));
                text += '.';
                // Starting at 10 keeps the fraction at two digits, 10 to 99, with no zero padding
                // needed.
                text += std::to_string(10 + rng.below(90));
            }
            text += static_cast<char>(code::paragraphEnd);
        }
    }
    DocumentBuilder doc;
    doc.stream().text(text);
    return doc.build();
}

std::vector<uint8_t> manyStreams(size_t bytes) {
    constexpr size_t streams = 250;
    Lcg rng{5};
    DocumentBuilder doc;
    // The budget is split evenly: 1,000,000 bytes give each stream 4000. One generator runs
    // through all the streams, so they continue a single random sequence instead of repeating the
    // same text.
    for (size_t k = 0; k < streams; ++k) appendParagraphs(doc.stream(), rng, bytes / streams, 200, 1200);
    return doc.build();
}

}  // namespace

std::string_view shapeName(Shape s) {
    switch (s) {
        case Shape::prose: return "prose";
        case Shape::shortParagraphs: return "short_paragraphs";
        case Shape::attributeRuns: return "attribute_runs";
        case Shape::formatLines: return "format_lines";
        case Shape::manyStreams: return "many_streams";
    }
    return "?";
}

std::vector<uint8_t> makeDocument(Shape s, size_t approxBytes) {
    switch (s) {
        case Shape::prose: return prose(approxBytes, 2000, 6000);
        case Shape::shortParagraphs: return prose(approxBytes, 10, 60);
        case Shape::attributeRuns: return attributeRuns(approxBytes);
        case Shape::formatLines: return formatLines(approxBytes);
        case Shape::manyStreams: return manyStreams(approxBytes);
    }
    return {};
}

}  // namespace iwpbench
