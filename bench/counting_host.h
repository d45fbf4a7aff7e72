// The cheapest host there can be: output routines that only count their calls and fold
// their arguments into a checksum, and a HostIo over bytes in memory that keeps no log.
// Both come in a second, recording form that also writes every call into a CallLog, so
// that the same calls can be replayed without the filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "boundary/iwpfilter.h"

namespace iwpbench {

// What the counting routines keep; user1 of every call points at one.
struct Tally {
    uint64_t calls = 0;
    uint64_t checksum = 0;
    bool documentEnded = false;

    friend bool operator==(const Tally&, const Tally&) = default;
};

// One host call, output routine or HostIo operation, with its arguments. A stretch of
// SOEmitChar calls is one entry whose characters lie in CallLog::chars.
enum class CallKind : uint8_t {
    chars,           // a: first index in chars, b: how many
    special,         // a: code
    tabStop,         // a: index in stops
    paragraphBreak,  // a: code, b: the zero
    startSection,    // a, b, c
    lineSpacing,     // a: kind, b: twips, c, d
    format,          // a: selector, b, c, d
    ioRead,          // a: bytes asked
    ioSeek,          // a: origin, b: offset
    ioTell,
    ioGetInfo,  // a: id, b: 1 when a value pointer was passed
    ioSeek64,   // a: origin, b: offset low, c: offset high
    ioTell64,
};

struct Call {
    CallKind kind;
    uint32_t a, b, c, d;
};

struct CallLog {
    std::vector<Call> calls;
    std::vector<uint8_t> chars;
    std::vector<TabStopDef> stops;

    size_t outputCalls() const;  // SOEmitChar calls counted one by one
    size_t ioCalls() const;
};

// The output routines. Register these with user1 = a Tally*.
struct OutputRoutines {
    SOEmitCharFn emitChar;
    SOEmitSpecialFn emitSpecial;
    SOEmitTabStopFn emitTabStop;
    SOEmitBreakFn emitBreak;
    SOStartSectionFn startSection;
    SOSetLineSpacingFn setLineSpacing;
    SOSetFormatFn setFormat;
};
const OutputRoutines& countingRoutines();
// The same, recording: user1 must point at a Recorder.
const OutputRoutines& recordingRoutines();

struct Recorder {
    Tally tally;  // first, so that the counting routines can take a Recorder* as a Tally*
    CallLog* log;
};

// A HostIo over bytes in memory. The HostIo comes first, so that the filter's HostIo
// pointer is also a pointer to the whole object.
struct MemoryIo {
    HostIo io;
    const uint8_t* data;
    uint64_t size;
    int64_t position;
    CallLog* log;  // set for the recording form only
};
static_assert(offsetof(MemoryIo, io) == 0);

MemoryIo countingIo(std::span<const uint8_t> bytes);
MemoryIo recordingIo(std::span<const uint8_t> bytes, CallLog& log);

// One whole conversion through the filter's entry points: instance, reader, the seven
// routines, open, section, reads until the document ends, reader and instance released.
// False when the filter could not start or the document did not end.
bool convertDocument(HostIo* io, const OutputRoutines& routines, Tally* user1);

}  // namespace iwpbench
