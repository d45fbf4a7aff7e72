// Small Wang IWP documents laid out with the DocumentBuilder for the librevenge checks:
// one that exercises the layout (a ruler, centring, both indent forms, plain and decimal
// tabs, every attribute combination, double spacing, characters above 127 and the ones
// markup must escape) and one with three text streams.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace iwptest {

// Text bytes with the attribute code each one carries.
class AttributedText {
public:
    AttributedText& text(const std::string& s, uint8_t attr = 0);
    AttributedText& code(uint8_t c, uint8_t attr = 0);
    AttributedText& bytes(const std::vector<uint8_t>& b, uint8_t attr = 0);

    const std::vector<uint8_t>& textBytes() const { return text_; }
    // The run table in text order for the builder's runs(): the first run's count, then
    // the later runs. `firstStream` false: the first run also counts the 0x1F that the
    // change of stream hands the decoder.
    std::pair<uint8_t, std::vector<std::pair<uint8_t, uint8_t>>> runs(bool firstStream) const;

private:
    std::vector<uint8_t> text_;
    std::vector<std::pair<size_t, uint8_t>> segments_;  // length, attribute
};

std::vector<uint8_t> layoutDocument();
std::vector<uint8_t> streamsDocument();
// One paragraph of `length` letters, and a short one after it.
std::vector<uint8_t> longParagraphDocument(size_t length);

}  // namespace iwptest
