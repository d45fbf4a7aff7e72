// Whole conversions driven the three ways the resumption tests compare, and the means
// to compare their traces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/filter_session.h"
#include "host/trace.h"

namespace iwptext {

using iwphost::HostCall;
using iwphost::SaveArea;

// A trace written one call per string: lines({"SOEmitChar 65", "SOEmitBreak 2 0"}) is
// "SOEmitChar 65\nSOEmitBreak 2 0\n", the form toText gives.
std::string lines(std::initializer_list<std::string_view> calls);

struct DrivenConversion {
    std::vector<HostCall> calls;
    std::vector<size_t> readStarts;     // index in calls of each VwStreamRead's first call
    std::vector<SaveArea> saved;        // the position copied out after each read that did not end
    bool ended = false;                 // SOEmitBreak(2, 0) arrived
    std::vector<std::string> failures;  // what went wrong on the host side
};

// One instance whose break routine answers 1 at every paragraph end, read until the
// document ends (at most maxReads calls). No section is announced. bufferKb sets the
// host's read buffer option; unset, the option is absent (the 2 KB default).
DrivenConversion convertStoppingAtParagraphs(const std::vector<uint8_t>& file, size_t maxReads,
                                             std::optional<uint32_t> bufferKb = std::nullopt);

// As convertStoppingAtParagraphs, but before every further read the position is saved
// (VwStreamTell, VwGetData) and the read runs in a fresh instance over a fresh reader
// and HostIo: VwAllocProc, VwLocalUp, routines and user values, VwStreamOpen, then
// VwSetData and VwStreamSeek.
DrivenConversion convertResumingAtParagraphs(const std::vector<uint8_t>& file, size_t maxReads,
                                             std::optional<uint32_t> bufferKb = std::nullopt);

// One instance whose break routine always answers 0: the document in one read.
DrivenConversion convertWithoutStops(const std::vector<uint8_t>& file, std::optional<uint32_t> bufferKb = std::nullopt);

// Each content call as a line, with the state that a host keeping SOSetFormat 8, 12 and
// 13 and SOSetLineSpacing has in force when the call arrives: the attributes on, the
// alignment, the indents and the line spacing. Tab stops are left out: decimal marks
// build up over the paragraphs of one read and are cleared at the start of the next.
struct ContentCall {
    HostCall call;
    uint32_t attributes = 0;  // bit id for each attribute id that is on
    int64_t align = 1, indent = 0, firstIndent = 0, spacing = 240;

    friend bool operator==(const ContentCall&, const ContentCall&) = default;
};
std::vector<ContentCall> contentInContext(std::span<const HostCall> calls);
std::string toText(const ContentCall& c);

// Empty when both sequences are equal; otherwise the first index at which they differ,
// with up to four entries of each around it, each sequence under its name.
struct Named {
    const char* first = "expected";
    const char* second = "actual";
};
std::string firstDifference(std::span<const HostCall> first, std::span<const HostCall> second, Named names = {});
std::string firstDifference(std::span<const ContentCall> first, std::span<const ContentCall> second, Named names = {});

}  // namespace iwptext
