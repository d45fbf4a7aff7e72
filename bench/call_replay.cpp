/*
 * Captures the host calls of one conversion and later makes them again without the filter.
 * recordConversion runs the filter on recording routines and keeps the log and tally; replay walks
 * that log in order and calls the counting routines and the memory I/O. The first replay fills a
 * file-wide pointer table that later replays reuse.
 */
#include "bench/call_replay.h"

#include "host/buffer_option.h"

namespace iwpbench {

namespace {

// Has to stay trivially copyable, because loadTargets copies it byte by byte.
struct Targets {
    OutputRoutines out;
    HostIo io;
};

// Written once at run time and only ever read through volatile loads: the compiler can
// neither see which routines are called nor inline them.
Targets targetTable;

Targets loadTargets() {
    Targets t;
    const volatile unsigned char* from = reinterpret_cast<const volatile unsigned char*>(&targetTable);
    unsigned char* to = reinterpret_cast<unsigned char*>(&t);
    for (size_t i = 0; i < sizeof t; ++i) to[i] = from[i];
    return t;
}

template <typename T>
T opaque(T value) {
    // The round trip through a volatile local hides the value from the optimizer, which then
    // cannot specialize the calls for a known user1 or a zero user2.
    volatile T v = value;
    return v;
}

}  // namespace

bool recordConversion(std::span<const uint8_t> document, uint32_t bufferKb, Recording& out) {
    // Clears an earlier recording; the routines only append to the log, so old calls would
    // otherwise stay in front.
    out = {};
    iwphost::setReadBufferKb(bufferKb);
    Recorder recorder{{}, &out.log};
    MemoryIo io = recordingIo(document, out.log);
    // The address of the tally is also that of the Recorder, which the recording routines cast
    // user1 back to.
    bool ok = convertDocument(&io.io, recordingRoutines(), &recorder.tally);
    out.tally = recorder.tally;
    return ok;
}

void replay(const CallLog& log, Tally* tally, MemoryIo* io, std::span<uint8_t> buffer) {
    // Filled once, so the operations of the first io also serve every later replay; each io passed
    // should carry the same ones, as those from countingIo do.
    if (targetTable.out.emitChar == nullptr) {
        targetTable.out = countingRoutines();
        targetTable.io = io->io;
    }
    const Targets t = loadTargets();
    const uintptr_t user1 = opaque(reinterpret_cast<uintptr_t>(tally));
    const uintptr_t user2 = opaque(uintptr_t{0});
    HostIo* const hio = &io->io;
    const uint8_t* const chars = log.chars.data();
    for (const Call& c : log.calls) {
        switch (c.kind) {
            case CallKind::chars:
                // A length of 0 marks a single character above 0xFF, held in c. Otherwise a = 10
                // and b = 3 emit chars[10] to chars[12], one call each.
                if (c.b == 0) {
                    t.out.emitChar(c.c, user1, user2);
                } else {
                    for (const uint8_t *p = chars + c.a, *end = p + c.b; p != end; ++p)
                        t.out.emitChar(*p, user1, user2);
                }
                break;
            case CallKind::special: t.out.emitSpecial(c.a, user1, user2); break;
            case CallKind::tabStop: t.out.emitTabStop(&log.stops[c.a], user1, user2); break;
            case CallKind::paragraphBreak: t.out.emitBreak(c.a, c.b, user1, user2); break;
            case CallKind::startSection: t.out.startSection(c.a, c.b, c.c, user1, user2); break;
            case CallKind::lineSpacing:
                t.out.setLineSpacing(c.a, static_cast<int32_t>(c.b), c.c, c.d, user1, user2);
                break;
            case CallKind::format:
                t.out.setFormat(c.a, static_cast<int32_t>(c.b), static_cast<int32_t>(c.c), static_cast<int32_t>(c.d),
                                user1, user2);
                break;
            case CallKind::ioRead: {
                uint32_t got = 0;
                // The cap keeps the read inside buffer when the logged request was larger.
                t.io.read(hio, buffer.data(), std::min<uint32_t>(c.a, static_cast<uint32_t>(buffer.size())), &got);
                break;
            }
            case CallKind::ioSeek: t.io.seek(hio, c.a, static_cast<int32_t>(c.b)); break;
            case CallKind::ioTell: {
                uint32_t pos = 0;
                t.io.tell(hio, &pos);
                break;
            }
            case CallKind::ioGetInfo: t.io.getInfo(hio, c.a, nullptr); break;
            case CallKind::ioSeek64: t.io.seek64(hio, c.a, c.b, static_cast<int32_t>(c.c)); break;
            case CallKind::ioTell64: {
                int64_t pos = 0;
                t.io.tell64(hio, &pos);
                break;
            }
        }
    }
}

}  // namespace iwpbench
