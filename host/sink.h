// What a host does with the filter's output, as one object per document: one member per
// routine the filter calls, with the routine's own arguments. The C routines that the
// filter calls (sink_routines.h) find the sink through user1, check user2, and deliver
// each call here. The recording host is one sink among others; a writer that renders an
// output format as the calls arrive is another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "boundary/iwpfilter.h"
#include "host/result.h"

namespace iwphost {

class HostSink {
public:
    // A sink is known to the routines from construction to destruction: a call whose
    // user1 names no live sink is counted as stray and goes nowhere.
    HostSink();
    virtual ~HostSink();
    HostSink(const HostSink&) = delete;
    HostSink& operator=(const HostSink&) = delete;

    virtual void emitChar(uint32_t ch) = 0;
    virtual void emitSpecial(uint32_t code) = 0;
    virtual void emitTabStop(const TabStopDef& stop) = 0;
    // The answer goes back to the filter: 1 at a paragraph end asks for control back.
    virtual int32_t emitBreak(uint32_t code, uint32_t zero) = 0;
    virtual void startSection(uint32_t, uint32_t, uint32_t) {}
    virtual void setLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c) = 0;
    virtual void setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) = 0;

    // Kept by the routines before each call reaches the sink, so that a driver can tell
    // where the document stands whatever the sink does with the calls.
    size_t callsDelivered() const { return otherCalls_ + charactersDelivered_; }
    size_t charactersDelivered() const { return charactersDelivered_; }
    size_t paragraphBreaks() const { return paragraphBreaks_; }
    size_t documentEnds() const { return documentEnds_; }

    // A mark for the calls so far, taken at the start of each read; a sink that keeps
    // its calls may count them its own way.
    virtual size_t callMark() const { return callsDelivered(); }

    // Calls that broke the routines' contract: a wrong user2, a null tab stop.
    const std::vector<std::string>& faults() const { return faults_; }
    void noteFault(std::string fault) { faults_.push_back(std::move(fault)); }

    // Ends the document's reading early, for a sink that will not take more of it: from
    // now on the break routine answers 1 at every paragraph end, and readToEnd stops
    // there with the reason. The first reason given is kept.
    void stop(std::string reason) {
        if (stopped_) return;
        stopped_ = true;
        stopReason_ = std::move(reason);
    }
    bool stopped() const { return stopped_; }
    const std::string& stopReason() const { return stopReason_; }

private:
    friend struct SinkRoutines;
    friend struct SinkDelivery;
    // Characters are counted alone and the total derived, so that the character routine,
    // which runs once per byte of text, adds to one counter only.
    size_t otherCalls_ = 0;
    size_t charactersDelivered_ = 0;
    size_t paragraphBreaks_ = 0;
    size_t documentEnds_ = 0;
    std::vector<std::string> faults_;
    bool stopped_ = false;
    std::string stopReason_;
};

// A sink that writes one document in an output format to the stream it was made with.
// The calls arrive in the filter's order; finish() comes once after the document's end,
// writes whatever is still held, and reports the first write error.
class DocumentWriter : public HostSink {
public:
    struct Done {};
    virtual Result<Done> finish() = 0;
};

// Bounds on what one document may cost a writer; 0 is no bound.
struct WriterLimits {
    // odt and fodt: libodfgen's generator holds the whole document until its end. The
    // bytes of memory the writer lets it take, reckoned from what it has been handed; a
    // document that needs more stops the reading (HostSink::stop) and fails.
    size_t generatorBytes = 0;
};

}  // namespace iwphost
