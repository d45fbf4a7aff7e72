// What a Wang IWP file holds, read from its structure for a person puzzling over it: the
// header words, and for each text stream its first block, the length of its chain,
// whether its end marker was found, the size of its run table in pairs and windows, and
// its format lines; with the problems met on the way (chains that loop or leave the
// file, missing end markers, run tables without their closing pair). The reading follows
// the file the way the filter does, but stays on the host side and never changes what
// the filter does with the file.
//
// A file with problems is what the converter calls damaged: the filter still converts it
// as far as it goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/wang_probe.h"
#include "host/sink.h"

namespace iwphost {

struct StreamInfo {
    int32_t firstBlock = 0;
    size_t chainBlocks = 0;       // distinct blocks of the chain, up to the end of its table
    bool endMarker = false;       // 0x1F 0xFF found
    size_t textBytes = 0;         // before the end marker, or all that was read without one
    size_t runPairs = 0;          // pairs of the run table, the closing 0xFF pair included
    size_t runWindows = 0;        // windows of 100 pairs
    bool runTableClosed = false;  // the 0xFF pair found
    size_t formatLines = 0;
    size_t characters = 0;  // SOEmitChar calls while this stream was converted
};

struct DocumentInfo {
    uint64_t fileSize = 0;
    std::array<uint16_t, 5> headerWords{};  // at offsets 256, 258, 260, 262, 264
    std::vector<StreamInfo> streams;
    size_t paragraphs = 0;  // paragraph ends the filter sent
    std::vector<std::string> problems;
};

// The structure only; characters and paragraphs come from a conversion (CountingSink).
DocumentInfo describeDocument(const ReadAt& readAt, uint64_t fileSize);

// Counts what a conversion sends: characters per text stream, and paragraph ends.
class CountingSink : public HostSink {
public:
    void emitChar(uint32_t) override { characters_.back() += 1; }
    void emitSpecial(uint32_t code) override {
        if (code == specialStreamChange) characters_.push_back(0);
    }
    void emitTabStop(const TabStopDef&) override {}
    int32_t emitBreak(uint32_t, uint32_t) override { return 0; }
    void setLineSpacing(uint32_t, int32_t, uint32_t, uint32_t) override {}
    void setFormat(uint32_t, int32_t, int32_t, int32_t) override {}

    const std::vector<size_t>& charactersPerStream() const { return characters_; }
    size_t characters() const;

private:
    std::vector<size_t> characters_ = {0};
};

// Puts a conversion's counts into the description.
void addCounts(DocumentInfo& info, const CountingSink& counts);

}  // namespace iwphost
