/*
 * Supplies both ends of a conversion, output routines and in-memory input, and drives the filter
 * between them. The counting routines add each call to the Tally behind user1. The recording ones
 * append to a CallLog first and then delegate to the counting ones, so both forms produce the same
 * tally. convertDocument registers a set of routines and reads until the document break sets
 * documentEnded in that tally. The casts from user1 and from HostIo* rely on Tally and HostIo
 * being the first members of their enclosing structs.
 */
#include "bench/counting_host.h"

#include <algorithm>
#include <cstring>

#include "host/io_slots.h"

namespace iwpbench {

namespace {

// Folds one call into the tally: a count and a sum that depends on the routine and on
// the order of its arguments, so that a replay that differs in any call shows.
inline void fold(Tally* t, uint32_t routine, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
    t->calls += 1;
    // The different weights make swapped arguments show: a = 2, b = 1 adds 5, while a = 1, b = 2
    // adds 7. Overflow wraps, as the arithmetic is unsigned.
    t->checksum += routine * 0x9E3779B1u + a + 3ull * b + 5ull * c + 7ull * d;
}

Tally* tallyOf(uintptr_t user1) { return reinterpret_cast<Tally*>(user1); }

// Adds the bare character without a routine term, which keeps the most frequent kind of call as
// cheap as possible.
int32_t IWP_CDECL countChar(uint32_t ch, uintptr_t user1, uintptr_t) {
    Tally* t = tallyOf(user1);
    t->calls += 1;
    t->checksum += ch;
    return 0;
}
int32_t IWP_CDECL countSpecial(uint32_t code, uintptr_t user1, uintptr_t) {
    fold(tallyOf(user1), SOEmitSpecialId, code);
    return 0;
}
int32_t IWP_CDECL countTabStop(const TabStopDef* s, uintptr_t user1, uintptr_t) {
    fold(tallyOf(user1), SOEmitTabStopId, static_cast<uint32_t>(s->type), static_cast<uint32_t>(s->alignChar),
         static_cast<uint32_t>(s->leaderChar), static_cast<uint32_t>(s->position));
    return 0;
}
int32_t IWP_CDECL countBreak(uint32_t code, uint32_t zero, uintptr_t user1, uintptr_t) {
    Tally* t = tallyOf(user1);
    fold(t, SOEmitBreakId, code, zero);
    // This flag is what ends the read loop in convertDocument and decides its result.
    if (code == breakDocument) t->documentEnded = true;
    return 0;
}
int32_t IWP_CDECL countSection(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1, uintptr_t) {
    fold(tallyOf(user1), SOStartSectionId, a, b, c);
    return 0;
}
int32_t IWP_CDECL countLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c, uintptr_t user1, uintptr_t) {
    fold(tallyOf(user1), SOSetLineSpacingId, kind, static_cast<uint32_t>(twips), b, c);
    return 0;
}
int32_t IWP_CDECL countFormat(uint32_t selector, int32_t a, int32_t b, int32_t c, uintptr_t user1, uintptr_t) {
    fold(tallyOf(user1), SOSetFormatId, selector, static_cast<uint32_t>(a), static_cast<uint32_t>(b),
         static_cast<uint32_t>(c));
    return 0;
}

// The recording routines log the call, then count it exactly as the counting ones do.
Recorder* recorderOf(uintptr_t user1) { return reinterpret_cast<Recorder*>(user1); }

// Stores a call whose arguments fit in the four numbers; characters and tab stops need side arrays
// and are logged by their own routines.
void logCall(uintptr_t user1, Call c) { recorderOf(user1)->log->calls.push_back(c); }

int32_t IWP_CDECL recordChar(uint32_t ch, uintptr_t user1, uintptr_t user2) {
    CallLog& log = *recorderOf(user1)->log;
    // In this entry b stays 0 as the mark and c holds the value, since chars has room for one byte
    // per character only.
    if (ch > 0xFF) {
        // Never seen from this filter; kept as a stretch of one with the value in b's place.
        log.calls.push_back({CallKind::chars, static_cast<uint32_t>(log.chars.size()), 0, ch, 0});
    } else {
        // Opens a new stretch unless the last entry is one that can grow. An entry with b = 0
        // cannot, because raising its b would turn it into an ordinary stretch. Emitting "abc"
        // after a break gives one entry with b = 3; any other logged call in between, I/O
        // included, splits it, which preserves the order for the replay.
        if (log.calls.empty() || log.calls.back().kind != CallKind::chars || log.calls.back().b == 0)
            log.calls.push_back({CallKind::chars, static_cast<uint32_t>(log.chars.size()), 0, 0, 0});
        log.chars.push_back(static_cast<uint8_t>(ch));
        log.calls.back().b += 1;
    }
    return countChar(ch, user1, user2);
}
int32_t IWP_CDECL recordSpecial(uint32_t code, uintptr_t user1, uintptr_t user2) {
    logCall(user1, {CallKind::special, code, 0, 0, 0});
    return countSpecial(code, user1, user2);
}
int32_t IWP_CDECL recordTabStop(const TabStopDef* s, uintptr_t user1, uintptr_t user2) {
    CallLog& log = *recorderOf(user1)->log;
    // The index is the size before the push below, so these two steps must keep their order. The
    // definition itself is copied, so the log does not depend on the pointer after the call.
    log.calls.push_back({CallKind::tabStop, static_cast<uint32_t>(log.stops.size()), 0, 0, 0});
    log.stops.push_back(*s);
    return countTabStop(s, user1, user2);
}
int32_t IWP_CDECL recordBreak(uint32_t code, uint32_t zero, uintptr_t user1, uintptr_t user2) {
    logCall(user1, {CallKind::paragraphBreak, code, zero, 0, 0});
    return countBreak(code, zero, user1, user2);
}
int32_t IWP_CDECL recordSection(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1, uintptr_t user2) {
    logCall(user1, {CallKind::startSection, a, b, c, 0});
    return countSection(a, b, c, user1, user2);
}
int32_t IWP_CDECL recordLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c, uintptr_t user1,
                                    uintptr_t user2) {
    // Negative twips are kept as their unsigned bit pattern, and replay casts them back to
    // int32_t.
    logCall(user1, {CallKind::lineSpacing, kind, static_cast<uint32_t>(twips), b, c});
    return countLineSpacing(kind, twips, b, c, user1, user2);
}
int32_t IWP_CDECL recordFormat(uint32_t selector, int32_t a, int32_t b, int32_t c, uintptr_t user1, uintptr_t user2) {
    logCall(user1,
            {CallKind::format, selector, static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)});
    return countFormat(selector, a, b, c, user1, user2);
}

// The memory HostIo. Only origin 0 is used by the filter; the others are refused.
using iwphost::ioStatusRefused;
using iwphost::ioStatusUnsupported;

// Valid only for a HostIo that sits inside a MemoryIo.
MemoryIo& memoryOf(HostIo* io) { return *reinterpret_cast<MemoryIo*>(io); }

int32_t IWP_CDECL ioRead(HostIo* io, void* buffer, uint32_t count, uint32_t* bytesRead) {
    MemoryIo& m = memoryOf(io);
    uint64_t at = static_cast<uint64_t>(m.position);
    uint32_t n = 0;
    // Clips the request to what is left: at position 90 of 100 bytes, asking for 20 gives 10. At
    // or past the end it gives 0 bytes and still returns status 0, so the caller sees the end from
    // the count alone.
    if (m.position >= 0 && at < m.size) n = static_cast<uint32_t>(std::min<uint64_t>(count, m.size - at));
    // Skipped for 0 bytes, as the data pointer of an empty span may be null.
    if (n != 0) std::memcpy(buffer, m.data + at, n);
    m.position += n;
    *bytesRead = n;
    return 0;
}
// A refused move leaves the position as it was. An offset beyond the end is accepted, and the next
// read then delivers nothing.
int32_t moveTo(MemoryIo& m, uint32_t origin, int64_t offset) {
    if (origin != hostIoSeekFromStart) return ioStatusUnsupported;
    if (offset < 0) return ioStatusRefused;
    m.position = offset;
    return 0;
}
int32_t IWP_CDECL ioSeek(HostIo* io, uint32_t origin, int32_t offset) { return moveTo(memoryOf(io), origin, offset); }
int32_t IWP_CDECL ioTell(HostIo* io, uint32_t* position) {
    *position = static_cast<uint32_t>(memoryOf(io).position);
    return 0;
}
// Answers one question, whether the 64-bit operations exist, through the status alone; the value
// pointer is never written.
int32_t IWP_CDECL ioGetInfo(HostIo*, uint32_t id, void*) { return id == hostIoInfo64BitOps ? 0 : ioStatusUnsupported; }
int32_t IWP_CDECL ioSeek64(HostIo* io, uint32_t origin, uint32_t lo, int32_t hi) {
    return moveTo(memoryOf(io), origin, iwphost::seek64Offset(lo, hi));
}
int32_t IWP_CDECL ioTell64(HostIo* io, int64_t* position) {
    *position = memoryOf(io).position;
    return 0;
}

// Needs a MemoryIo made by recordingIo, because countingIo leaves log null.
void logIo(HostIo* io, Call c) { memoryOf(io).log->calls.push_back(c); }

int32_t IWP_CDECL recordRead(HostIo* io, void* buffer, uint32_t count, uint32_t* bytesRead) {
    // Logs the bytes asked for, not those delivered; the replay works out the delivered count
    // again from its own position.
    logIo(io, {CallKind::ioRead, count, 0, 0, 0});
    return ioRead(io, buffer, count, bytesRead);
}
int32_t IWP_CDECL recordSeek(HostIo* io, uint32_t origin, int32_t offset) {
    logIo(io, {CallKind::ioSeek, origin, static_cast<uint32_t>(offset), 0, 0});
    return ioSeek(io, origin, offset);
}
int32_t IWP_CDECL recordTell(HostIo* io, uint32_t* position) {
    logIo(io, {CallKind::ioTell, 0, 0, 0, 0});
    return ioTell(io, position);
}
int32_t IWP_CDECL recordGetInfo(HostIo* io, uint32_t id, void* value) {
    // Only whether a pointer was passed is kept, since its address would mean nothing in a replay.
    logIo(io, {CallKind::ioGetInfo, id, value != nullptr ? 1u : 0u, 0, 0});
    return ioGetInfo(io, id, value);
}
int32_t IWP_CDECL recordSeek64(HostIo* io, uint32_t origin, uint32_t lo, int32_t hi) {
    logIo(io, {CallKind::ioSeek64, origin, lo, static_cast<uint32_t>(hi), 0});
    return ioSeek64(io, origin, lo, hi);
}
int32_t IWP_CDECL recordTell64(HostIo* io, int64_t* position) {
    logIo(io, {CallKind::ioTell64, 0, 0, 0, 0});
    return ioTell64(io, position);
}

// The cast drops the signature, so the id registered with the routine must be the one that belongs
// to its type.
template <typename Fn>
HostRoutine asRoutine(Fn fn) {
    return reinterpret_cast<HostRoutine>(fn);
}

}  // namespace

size_t CallLog::outputCalls() const {
    size_t n = 0;
    for (const Call& c : calls) {
        // Counts calls, not entries: a stretch of 5 and a single wide character make 6. The
        // comparison with ioRead relies on CallKind listing every output kind before the I/O
        // kinds; ioCalls relies on the same order.
        if (c.kind == CallKind::chars) n += c.b == 0 ? 1 : c.b;
        else if (c.kind < CallKind::ioRead) n += 1;
    }
    return n;
}

size_t CallLog::ioCalls() const {
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.kind >= CallKind::ioRead; }));
}

const OutputRoutines& countingRoutines() {
    // Initialized by position, so the order must follow the fields of OutputRoutines. The static
    // object lives on, which keeps the returned reference valid.
    static const OutputRoutines r{countChar,    countSpecial,     countTabStop, countBreak,
                                  countSection, countLineSpacing, countFormat};
    return r;
}

const OutputRoutines& recordingRoutines() {
    static const OutputRoutines r{recordChar,    recordSpecial,     recordTabStop, recordBreak,
                                  recordSection, recordLineSpacing, recordFormat};
    return r;
}

MemoryIo countingIo(std::span<const uint8_t> bytes) {
    // Zeroing starts the position at 0 and leaves log null.
    MemoryIo m{};
    m.io.read = ioRead;
    m.io.seek = ioSeek;
    m.io.tell = ioTell;
    m.io.getInfo = ioGetInfo;
    m.io.seek64 = ioSeek64;
    m.io.tell64 = ioTell64;
    // The bytes are borrowed, not copied, and must outlive the returned object.
    m.data = bytes.data();
    m.size = bytes.size();
    return m;
}

MemoryIo recordingIo(std::span<const uint8_t> bytes, CallLog& log) {
    // Takes data, size and position from the counting form and then replaces all six operations
    // with logging ones that end in the same code. The log is held by address and must outlive the
    // result.
    MemoryIo m = countingIo(bytes);
    m.io.read = recordRead;
    m.io.seek = recordSeek;
    m.io.tell = recordTell;
    m.io.getInfo = recordGetInfo;
    m.io.seek64 = recordSeek64;
    m.io.tell64 = recordTell64;
    m.log = &log;
    return m;
}

// user1 must arrive with documentEnded false: if it is already true, no read takes place and the
// result can still be true. With the recording routines it must be the tally inside a Recorder.
bool convertDocument(HostIo* io, const OutputRoutines& routines, Tally* user1) {
    FilterProc* proc = VwAllocProc();
    if (proc == nullptr) return false;
    LocalStream* stream = nullptr;
    VwLocalUp(io, &stream, proc);
    // A null stream is how a failed start shows; the instance already exists by then and has to be
    // released on this path too.
    if (stream == nullptr) {
        VwFreeProc(proc);
        return false;
    }
    VwSetSoRtn(SOEmitCharId, asRoutine(routines.emitChar), proc);
    VwSetSoRtn(SOEmitSpecialId, asRoutine(routines.emitSpecial), proc);
    VwSetSoRtn(SOEmitTabStopId, asRoutine(routines.emitTabStop), proc);
    VwSetSoRtn(SOEmitBreakId, asRoutine(routines.emitBreak), proc);
    VwSetSoRtn(SOStartSectionId, asRoutine(routines.startSection), proc);
    VwSetSoRtn(SOSetLineSpacingId, asRoutine(routines.setLineSpacing), proc);
    VwSetSoRtn(SOSetFormatId, asRoutine(routines.setFormat), proc);
    VwSetUser(reinterpret_cast<uintptr_t>(user1), 0, proc);
    uint32_t info[2] = {};
    VwStreamOpen(stream, 0, 0, info, proc);
    VwStreamSection(stream, proc);
    // With every break answered 0 one read converts the whole document; the bound only
    // keeps a filter that never ends from hanging the run.
    for (int reads = 0; !user1->documentEnded && reads < 1000; ++reads) VwStreamRead(stream, proc);
    HostIo* back = nullptr;
    // The reader is closed before the instance it belongs to is freed, the reverse of the order of
    // creation. It hands back its HostIo, and getting a different pointer than io counts as a
    // failure.
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
    return user1->documentEnded && back == io;
}

}  // namespace iwpbench
