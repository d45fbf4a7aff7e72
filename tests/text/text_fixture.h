// Conversions of short texts, as most text tests need them.
#pragma once

#include <cstdint>
#include <vector>

#include "host/recording_host.h"
#include "tests/kit/harness.h"

namespace iwptext {

// No section announced, and a break routine that lets reading go on.
inline iwpkit::ConversionOptions quiet() { return {.announceSection = false}; }

// No section announced, and a break routine that asks for control back at every paragraph.
inline iwpkit::ConversionOptions stopping() {
    return {.breakAnswer = iwphost::RecordingHost::stopAtEveryParagraph(), .announceSection = false};
}

// A document of one stream holding `text`.
inline iwpkit::Conversion convertText(std::vector<uint8_t> text, const iwpkit::ConversionOptions& options = quiet()) {
    iwpkit::DocumentBuilder doc;
    doc.stream().bytes(text);
    return iwpkit::convert(doc, options);
}

}  // namespace iwptext
