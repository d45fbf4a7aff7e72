/*
 * Recognises a Wang IWP document in a librevenge stream and drives the filter over it into an
 * RVNGTextInterface. Parsing repeats the recognition, rewinds, then wraps the stream as the
 * filter's host input and the document as its sink, so the filter pulls bytes from one side and
 * sends its calls out of the other. Recognition puts the stream's position back; parsing does not.
 */
#include "librevenge/wang_iwp_document.h"

#include <algorithm>
#include <span>
#include <string>

#include <librevenge-stream/librevenge-stream.h>
#include <librevenge/librevenge.h>

#include "formats/wang_probe.h"
#include "host/filter_session.h"
#include "librevenge/adapter.h"
#include "librevenge/input_stream.h"

namespace iwphost {

namespace {

const Charset& latin1() {
    static const Charset* table = *charsetNamed("latin1");
    return *table;
}

}  // namespace

Result<size_t> runFilterInto(const FilterApi& api, HostIo* io, HostSink& sink, size_t maxReads) {
    auto run = runConversion(api, io, sink, {.maxReads = maxReads});
    if (!run) return run.error();
    return run->readStarts.size();
}

bool WangIwpDocument::isSupported(librevenge::RVNGInputStream* input) {
    if (input == nullptr) return false;
    // isStructured looks into the data itself, so the position is taken before it.
    long saved = input->tell();
    if (input->isStructured()) {
        // tell() is negative when it fails; the start of the stream is then the place to go back
        // to.
        input->seek(saved < 0 ? 0 : saved, librevenge::RVNG_SEEK_SET);
        return false;
    }
    uint64_t size = streamSize(*input);
    ReadAt readAt = [input](uint64_t offset, std::span<uint8_t> into) -> size_t {
        // Each request carries its own offset, so each one seeks first. A failed seek or an empty
        // read counts as 0 bytes; a request for 512 bytes with 100 left gives 100.
        if (input->seek(static_cast<long>(offset), librevenge::RVNG_SEEK_SET) != 0) return 0;
        unsigned long got = 0;
        const unsigned char* data = input->read(into.size(), got);
        if (data == nullptr) return 0;
        if (got > into.size()) got = into.size();
        std::copy_n(data, got, into.begin());
        return got;
    };
    bool supported = probeWangIwp(readAt, size).isWangIwp;
    input->seek(saved < 0 ? 0 : saved, librevenge::RVNG_SEEK_SET);
    return supported;
}

Result<ParseSummary> WangIwpDocument::parse(librevenge::RVNGInputStream* input, librevenge::RVNGTextInterface* document,
                                            const FilterApi& api) {
    return parse(input, document, api, latin1());
}

Result<ParseSummary> WangIwpDocument::parse(librevenge::RVNGInputStream* input, librevenge::RVNGTextInterface* document,
                                            const FilterApi& api, const Charset& charset) {
    if (input == nullptr || document == nullptr) return Error{"no input stream or no document interface"};
    if (!isSupported(input)) return Error{"not a Wang IWP document"};
    input->seek(0, librevenge::RVNG_SEEK_SET);
    RvngHostIo io(*input);
    LibrevengeAdapter adapter(*document, charset);
    // maxReads stays at its default of 64. An error waits in reads until the adapter has ended the
    // document.
    auto reads = runFilterInto(api, io.hostIo(), adapter);
    // The document interface gets a complete document in every case.
    adapter.finish();
    if (!reads) return reads.error();
    return ParseSummary{*reads, adapter.paragraphs()};
}

}  // namespace iwphost
