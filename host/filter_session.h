// One document driven through the filter's entry points, in the order a host uses them.
//
// start() creates the instance (VwAllocProc), wraps the HostIo (VwLocalUp) and attaches
// a sink (the recording host, a document writer); the destructor, or finish(), hands the
// HostIo back (VwLocalDown) and releases the instance (VwFreeProc). In between:
//
//   auto session = FilterSession::start(api, io->hostIo(), sink, registrations);
//   if (!session) return session.error();
//   (*session)->open();                 // VwStreamOpen
//   (*session)->section();              // VwStreamSection
//   (*session)->read();                 // one VwStreamRead
//   auto saved = (*session)->save();    // VwStreamTell, VwGetData
//   (*session)->resume(saved);          // VwSetData, VwStreamSeek
//
// readToEnd() is the one loop that reads a document to its end, with a hook between
// reads that may save the position and resume it, in the same instance or another;
// runConversion() does the whole of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "boundary/iwpfilter.h"
#include "host/filter_api.h"
#include "host/result.h"
#include "host/sink.h"
#include "host/sink_routines.h"

namespace iwphost {

using SaveArea = std::array<uint8_t, saveAreaSize>;

class FilterSession {
public:
    static Result<std::unique_ptr<FilterSession>> start(const FilterApi& api, HostIo* io, HostSink& sink,
                                                        std::span<const Registration> registrations);
    ~FilterSession();
    FilterSession(const FilterSession&) = delete;
    FilterSession& operator=(const FilterSession&) = delete;

    StreamOpenInfo open();
    int32_t section();
    int32_t read();

    // readToEnd(*this, {.maxReads = maxReads}).
    Result<size_t> readToEnd(size_t maxReads);
    bool documentEnded() const { return sink_.documentEnds() > 0; }
    // Whether the sink's break routine is registered: without it the host cannot see
    // the end of the document, nor get control back before it.
    bool breakRegistered() const { return breakRegistered_; }
    HostSink& sink() const { return sink_; }

    SaveArea save();
    void resume(const SaveArea& saved);

    // VwLocalDown and VwFreeProc now; the HostIo that VwLocalDown handed back.
    HostIo* finish();

    FilterProc* proc() const { return proc_; }
    LocalStream* stream() const { return stream_; }
    // The sink's callMark() at the start of each read(), in order: for the recording
    // host, the index in calls() of the read's first call.
    const std::vector<size_t>& readStarts() const { return readStarts_; }

private:
    FilterSession(const FilterApi& api, HostSink& sink, FilterProc* proc, LocalStream* stream, bool breakRegistered);

    const FilterApi& api_;
    HostSink& sink_;
    FilterProc* proc_;
    LocalStream* stream_;
    bool breakRegistered_;
    std::vector<size_t> readStarts_;
};

// Called between two reads with the session that made the last one and the position
// saved after it (VwStreamTell, VwGetData). It answers the session that makes the next
// read: the same one, or another that it has opened and resumed at the saved position
// (the hook owns the sessions; `current` may be gone once it returns). An error ends
// the reading.
using BetweenReads = std::function<Result<FilterSession*>(FilterSession& current, const SaveArea& saved)>;

struct ReadPlan {
    size_t maxReads = 100000;
    BetweenReads betweenReads = {};  // none: no position is saved
};

// Reads until a read delivers the end of the document, at most plan.maxReads calls; the
// number of reads made. A session without the break routine gets one read. A sink that
// stops (HostSink::stop) ends the reading with its reason as the error.
Result<size_t> readToEnd(FilterSession& session, const ReadPlan& plan);

struct ConversionSettings {
    std::vector<Registration> registrations = sinkRegistrations();
    bool announceSection = true;  // call VwStreamSection after VwStreamOpen
    size_t maxReads = 100000;
};

struct ConversionRun {
    StreamOpenInfo info{};
    std::vector<size_t> readStarts;  // as FilterSession::readStarts
    HostIo* returnedIo = nullptr;    // what VwLocalDown handed back
};

// A whole conversion: start, open, section, reads until the document ends, finish.
Result<ConversionRun> runConversion(const FilterApi& api, HostIo* io, HostSink& sink,
                                    const ConversionSettings& settings = {});

}  // namespace iwphost
