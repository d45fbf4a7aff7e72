/*
 * Recognises a document by its content and runs the filter over it, turning the filter's callbacks
 * into calls on a HostSink. parse() checks the input, wraps the stream and the document interface
 * in adapters and hands both to runFilterInto(), which drives the filter from allocation to
 * release. The callbacks are plain functions that find their sink through a Delivery whose address
 * travels as the first user value; the document break sets the flag in it that stops the read
 * loop.
 */
#include "host/wang_iwp_document.h"

#include <algorithm>
#include <span>
#include <string>

#include <librevenge-stream/librevenge-stream.h>
#include <librevenge/librevenge.h>

#include "host/librevenge_adapter.h"
#include "host/rvng_host_io.h"
#include "host/wang_probe.h"

namespace iwphost {

namespace {

// The second user value; a call that brings another is not ours and is ignored.
constexpr uintptr_t sinkCheck = 0x5157'A11C;

// What the trampolines deliver to: the sink, and whether the document has ended.
struct Delivery {
    HostSink& sink;
    bool ended = false;
};

// user1 is treated as a pointer only once user2 has matched, so callers must test the result for
// null before they use it.
Delivery* deliveryOf(uintptr_t user1, uintptr_t user2) {
    return user2 == sinkCheck ? reinterpret_cast<Delivery*>(user1) : nullptr;
}

int32_t IWP_CDECL deliverChar(uint32_t ch, uintptr_t u1, uintptr_t u2) {
    if (Delivery* d = deliveryOf(u1, u2)) d->sink.emitChar(ch);
    return 0;
}
int32_t IWP_CDECL deliverSpecial(uint32_t code, uintptr_t u1, uintptr_t u2) {
    if (Delivery* d = deliveryOf(u1, u2)) d->sink.emitSpecial(code);
    return 0;
}
int32_t IWP_CDECL deliverTabStop(const TabStopDef* stop, uintptr_t u1, uintptr_t u2) {
    if (Delivery* d = deliveryOf(u1, u2); d != nullptr && stop != nullptr) d->sink.emitTabStop(*stop);
    return 0;
}
int32_t IWP_CDECL deliverBreak(uint32_t code, uint32_t zero, uintptr_t u1, uintptr_t u2) {
    Delivery* d = deliveryOf(u1, u2);
    if (d == nullptr) return 0;
    // Noted before the sink is called; runFilterInto() looks at the flag before each further read.
    // The sink's own result goes back to the filter here, where the other routines return a fixed
    // 0.
    if (code == breakDocument) d->ended = true;
    return d->sink.emitBreak(code, zero);
}
int32_t IWP_CDECL deliverSection(uint32_t a, uint32_t b, uint32_t c, uintptr_t u1, uintptr_t u2) {
    if (Delivery* d = deliveryOf(u1, u2)) d->sink.startSection(a, b, c);
    return 0;
}
int32_t IWP_CDECL deliverLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c, uintptr_t u1,
                                     uintptr_t u2) {
    if (Delivery* d = deliveryOf(u1, u2)) d->sink.setLineSpacing(kind, twips, b, c);
    return 0;
}
int32_t IWP_CDECL deliverFormat(uint32_t selector, int32_t a, int32_t b, int32_t c, uintptr_t u1, uintptr_t u2) {
    if (Delivery* d = deliveryOf(u1, u2)) d->sink.setFormat(selector, a, b, c);
    return 0;
}

void registerDelivery(const FilterApi& api, FilterProc* proc, Delivery& delivery) {
    api.setSoRtn(SOEmitCharId, reinterpret_cast<HostRoutine>(&deliverChar), proc);
    api.setSoRtn(SOEmitSpecialId, reinterpret_cast<HostRoutine>(&deliverSpecial), proc);
    api.setSoRtn(SOEmitTabStopId, reinterpret_cast<HostRoutine>(&deliverTabStop), proc);
    api.setSoRtn(SOEmitBreakId, reinterpret_cast<HostRoutine>(&deliverBreak), proc);
    api.setSoRtn(SOStartSectionId, reinterpret_cast<HostRoutine>(&deliverSection), proc);
    api.setSoRtn(SOSetLineSpacingId, reinterpret_cast<HostRoutine>(&deliverLineSpacing), proc);
    api.setSoRtn(SOSetFormatId, reinterpret_cast<HostRoutine>(&deliverFormat), proc);
    // The filter gets the address of delivery, not a copy, so the object must stay in place for as
    // long as the filter can call back.
    api.setUser(reinterpret_cast<uintptr_t>(&delivery), sinkCheck, proc);
}

// The table is looked up on the first call and shared by later ones.
const Charset& latin1() {
    static const Charset* table = *charsetNamed("latin1");
    return *table;
}

}  // namespace

Result<size_t> runFilterInto(const FilterApi& api, HostIo* io, HostSink& sink, size_t maxReads) {
    // Checked first, since everything below calls through these entry points.
    if (!isComplete(api)) return Error{"the filter's entry points are not all known"};
    FilterProc* proc = api.allocProc();
    if (proc == nullptr) return Error{"VwAllocProc returned no instance"};
    LocalStream* stream = nullptr;
    api.localUp(io, &stream, proc);
    if (stream == nullptr) {
        // The instance already exists at this point, so this early return has to release it.
        api.freeProc(proc);
        return Error{"VwLocalUp returned no reader"};
    }
    // Lives on this stack frame, which outlasts the calls into the filter below. The routines are
    // registered before the stream is opened, so calls made while opening already reach the sink.
    Delivery delivery{sink};
    registerDelivery(api, proc, delivery);
    uint32_t info[2] = {0, 0};
    api.streamOpen(stream, 0, 0, info, proc);
    api.streamSection(stream, proc);
    size_t reads = 0;
    // The document break ends the loop, and maxReads bounds it if that break does not come. With
    // maxReads 5 and the break during the second read the result is 2; without a break, five reads
    // are made and an error follows.
    while (!delivery.ended && reads < maxReads) {
        api.streamRead(stream, proc);
        reads += 1;
    }
    HostIo* back = nullptr;
    // Released before the outcome is judged, so success and failure share this path; the reader
    // goes before the instance it was made with.
    api.localDown(stream, &back);
    api.freeProc(proc);
    if (!delivery.ended)
        return Error{"the document did not end within " + std::to_string(maxReads) + " VwStreamRead calls"};
    return reads;
}

bool WangIwpDocument::isSupported(librevenge::RVNGInputStream* input) {
    if (input == nullptr) return false;
    // isStructured looks into the data itself, so the position is taken before it.
    long saved = input->tell();
    if (input->isStructured()) {
        // Gives the caller its position back; if tell() gave a negative value, the start is used
        // instead.
        input->seek(saved < 0 ? 0 : saved, librevenge::RVNG_SEEK_SET);
        return false;
    }
    uint64_t size = streamSize(*input);
    ReadAt readAt = [input](uint64_t offset, std::span<uint8_t> into) -> size_t {
        // A failed seek, like a read that gives no data, is reported to the probe as zero bytes.
        if (input->seek(static_cast<long>(offset), librevenge::RVNG_SEEK_SET) != 0) return 0;
        unsigned long got = 0;
        const unsigned char* data = input->read(into.size(), got);
        if (data == nullptr) return 0;
        // Keeps the copy inside the caller's span should read() report more than was asked for.
        if (got > into.size()) got = into.size();
        std::copy_n(data, got, into.begin());
        return got;
    };
    bool supported = probeWangIwp(readAt, size).isWangIwp;
    input->seek(saved < 0 ? 0 : saved, librevenge::RVNG_SEEK_SET);
    return supported;
}

Result<ParseSummary> WangIwpDocument::parse(librevenge::RVNGInputStream* input,
                                            librevenge::RVNGTextInterface* document, const FilterApi& api) {
    return parse(input, document, api, latin1());
}

Result<ParseSummary> WangIwpDocument::parse(librevenge::RVNGInputStream* input,
                                            librevenge::RVNGTextInterface* document, const FilterApi& api,
                                            const Charset& charset) {
    if (input == nullptr || document == nullptr) return Error{"no input stream or no document interface"};
    if (!isSupported(input)) return Error{"not a Wang IWP document"};
    // isSupported() leaves the stream where it found it, which need not be the start.
    input->seek(0, librevenge::RVNG_SEEK_SET);
    RvngHostIo io(*input);
    LibrevengeAdapter adapter(*document, charset);
    auto reads = runFilterInto(api, io.hostIo(), adapter);
    // The document interface gets a complete document in every case.
    adapter.finish();
    // Because this comes after finish(), an error can be returned although text has already
    // reached the document interface.
    if (!reads) return reads.error();
    return ParseSummary{*reads, adapter.paragraphs()};
}

}  // namespace iwphost
