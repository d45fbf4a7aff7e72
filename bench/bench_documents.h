// Large generated Wang IWP documents, one per shape of text that costs the filter
// differently: long paragraphs of prose, many short paragraphs, attribute runs every few
// bytes, dense format lines with decimal tabs, and many text streams. Each is laid out
// with the test kit's DocumentBuilder, so what is measured is what the tests check.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace iwpbench {

enum class Shape : uint8_t { prose, shortParagraphs, attributeRuns, formatLines, manyStreams };

inline constexpr Shape allShapes[] = {Shape::prose, Shape::shortParagraphs, Shape::attributeRuns, Shape::formatLines,
                                      Shape::manyStreams};

std::string_view shapeName(Shape s);

// The document of a shape, about `approxBytes` long where the shape allows it (attribute
// runs are bounded by the 254 streams a header can list, each with a table in one block).
// The same shape and size always give the same bytes.
std::vector<uint8_t> makeDocument(Shape s, size_t approxBytes);

}  // namespace iwpbench
