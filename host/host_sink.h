// What a host does with the filter's output, as one object per document: one member per
// routine the filter calls, with the routine's own arguments (the user values stay with
// the C trampolines that deliver the calls). The recording host is one sink among
// others; a renderer that writes an output format as the calls arrive is another.
#pragma once

#include <cstdint>

#include "boundary/iwpfilter.h"
#include "host/result.h"

namespace iwphost {

class HostSink {
public:
    virtual ~HostSink() = default;

    virtual void emitChar(uint32_t ch) = 0;
    virtual void emitSpecial(uint32_t code) = 0;
    virtual void emitTabStop(const TabStopDef& stop) = 0;
    // The answer goes back to the filter: 1 at a paragraph end asks for control back.
    virtual int32_t emitBreak(uint32_t code, uint32_t zero) = 0;
    virtual void startSection(uint32_t, uint32_t, uint32_t) {}
    virtual void setLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c) = 0;
    virtual void setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) = 0;
};

// A sink that writes one document in an output format. The calls arrive in the filter's
// order; finish() comes once after the document's end and writes whatever is still
// held, reporting the first write error.
class DocumentWriter : public HostSink {
public:
    struct Done {};
    virtual Result<Done> finish() = 0;
};

}  // namespace iwphost
