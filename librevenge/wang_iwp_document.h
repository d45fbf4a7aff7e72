// The entry points by which a librevenge-based application imports a Wang IWP document,
// in the manner of the other import libraries for legacy word-processor formats:
//
//   if (WangIwpDocument::isSupported(&input)) {
//       OdtGenerator generator;  ...
//       auto parsed = WangIwpDocument::parse(&input, &generator, filter->api());
//   }
//
// isSupported answers by the header and block structure (formats/wang_probe.h). parse
// drives the filter over the stream and sends the document to the RVNGTextInterface
// through the LibrevengeAdapter, from setDocumentMetaData to endDocument; it refuses a
// stream that isSupported refuses. The filter is reached through its FilterApi: a loaded
// module's, or the statically linked functions'.
#pragma once

#include <cstddef>

#include "formats/charset.h"
#include "host/filter_api.h"
#include "host/result.h"
#include "host/sink.h"

namespace librevenge {
class RVNGInputStream;
class RVNGTextInterface;
}  // namespace librevenge

namespace iwphost {

struct ParseSummary {
    size_t reads = 0;       // VwStreamRead calls made
    size_t paragraphs = 0;  // paragraphs sent to the document
};

struct WangIwpDocument {
    static bool isSupported(librevenge::RVNGInputStream* input);

    // Characters 128 to 255 through `charset` (latin1 unless given: it keeps every byte
    // value apart and names it by the same number).
    static Result<ParseSummary> parse(librevenge::RVNGInputStream* input, librevenge::RVNGTextInterface* document,
                                      const FilterApi& api);
    static Result<ParseSummary> parse(librevenge::RVNGInputStream* input, librevenge::RVNGTextInterface* document,
                                      const FilterApi& api, const Charset& charset);
};

// Runs the filter over `io` into `sink`: open, section, then reads until the document's
// end (SOEmitBreak 2), at most maxReads of them. The sink's emitBreak answers decide
// where a read returns. The number of reads made.
Result<size_t> runFilterInto(const FilterApi& api, HostIo* io, HostSink& sink, size_t maxReads = 64);

}  // namespace iwphost
