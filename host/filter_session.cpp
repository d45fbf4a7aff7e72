/*
 * Drives one document through the filter, from creating an instance to releasing it. start()
 * yields a session only when both the instance and its reader exist, and finish() undoes the two
 * in reverse. The free readToEnd() repeats read() and learns of the document's end from the sink's
 * count, not from what VwStreamRead returns; runConversion() strings the steps together. The
 * session keeps references to the FilterApi and the sink, so both must outlive it.
 */
#include "host/filter_session.h"

#include <algorithm>
#include <string>

namespace iwphost {

FilterSession::FilterSession(const FilterApi& api, HostSink& sink, FilterProc* proc, LocalStream* stream,
                             bool breakRegistered)
    : api_(api), sink_(sink), proc_(proc), stream_(stream), breakRegistered_(breakRegistered) {}

Result<std::unique_ptr<FilterSession>> FilterSession::start(const FilterApi& api, HostIo* io, HostSink& sink,
                                                            std::span<const Registration> registrations) {
    if (!isComplete(api)) return Error{"the filter's entry points are not all known"};
    FilterProc* proc = api.allocProc();
    if (proc == nullptr) return Error{"VwAllocProc returned no instance"};
    LocalStream* stream = nullptr;
    api.localUp(io, &stream, proc);
    if (stream == nullptr) {
        // No session owns the instance yet, so it is released by hand.
        api.freeProc(proc);
        return Error{"VwLocalUp returned no reader"};
    }
    attachSink(api, proc, sink, registrations);
    HostRoutine breakRoutine = sinkRoutine(Routine::emitBreak);
    bool breakRegistered = std::any_of(registrations.begin(), registrations.end(),
                                       [&](const Registration& r) { return r.routine == breakRoutine; });
    return std::unique_ptr<FilterSession>(new FilterSession(api, sink, proc, stream, breakRegistered));
}

FilterSession::~FilterSession() { finish(); }

StreamOpenInfo FilterSession::open() {
    uint32_t record[2] = {0, 0};
    ActiveSinkScope active(sink_);
    api_.streamOpen(stream_, 0, 0, record, proc_);
    return {record[0], record[1]};
}

int32_t FilterSession::section() {
    ActiveSinkScope active(sink_);
    return api_.streamSection(stream_, proc_);
}

int32_t FilterSession::read() {
    readStarts_.push_back(sink_.callMark());
    ActiveSinkScope active(sink_);
    return api_.streamRead(stream_, proc_);
}

Result<size_t> FilterSession::readToEnd(size_t maxReads) { return iwphost::readToEnd(*this, {.maxReads = maxReads}); }

SaveArea FilterSession::save() {
    SaveArea saved{};
    // VwStreamTell goes first so that the data VwGetData copies out holds the current position;
    // resume() mirrors this, setting the data before seeking.
    api_.streamTell(stream_, proc_);
    api_.getData(saved.data(), proc_);
    return saved;
}

void FilterSession::resume(const SaveArea& saved) {
    api_.setData(saved.data(), proc_);
    ActiveSinkScope active(sink_);
    api_.streamSeek(stream_, proc_);
}

HostIo* FilterSession::finish() {
    HostIo* back = nullptr;
    // Clearing each pointer makes a second call harmless, as when the destructor follows an
    // explicit finish(); that second call returns null.
    if (stream_ != nullptr) {
        api_.localDown(stream_, &back);
        stream_ = nullptr;
    }
    if (proc_ != nullptr) {
        api_.freeProc(proc_);
        proc_ = nullptr;
    }
    return back;
}

Result<size_t> readToEnd(FilterSession& session, const ReadPlan& plan) {
    FilterSession* current = &session;
    for (size_t reads = 0;; ++reads) {
        // Tested before the read: with maxReads 2, reads 0 and 1 are made and the third pass
        // fails. A limit of 0 fails without reading.
        if (reads == plan.maxReads)
            return Error{"the document did not end within " + std::to_string(plan.maxReads) + " VwStreamRead calls"};
        if (reads > 0 && plan.betweenReads) {
            Result<FilterSession*> next = plan.betweenReads(*current, current->save());
            if (!next) return next.error();
            // The hook may have destroyed the previous session, so nothing may use the old pointer
            // from here on.
            current = *next;
        }
        // Taken after the hook, since the next session may have another sink with its own count.
        const size_t endsBefore = current->sink().documentEnds();
        current->read();
        // Checked before the end of the document, so a sink that stops during the last read still
        // gives an error.
        if (current->sink().stopped()) return Error{current->sink().stopReason()};
        // A changed count marks the end: if it goes from 0 to 1 during the third read, reads is 2
        // and the result is 3.
        if (!current->breakRegistered() || current->sink().documentEnds() != endsBefore) return reads + 1;
    }
}

Result<ConversionRun> runConversion(const FilterApi& api, HostIo* io, HostSink& sink,
                                    const ConversionSettings& settings) {
    auto started = FilterSession::start(api, io, sink, settings.registrations);
    if (!started) return started.error();
    FilterSession& session = **started;
    ConversionRun run;
    run.info = session.open();
    if (settings.announceSection) session.section();
    Result<size_t> reads = readToEnd(session, {.maxReads = settings.maxReads});
    // Copied out because the session is destroyed on return.
    run.readStarts = session.readStarts();
    run.returnedIo = session.finish();
    if (!reads) return reads.error();
    return run;
}

}  // namespace iwphost
