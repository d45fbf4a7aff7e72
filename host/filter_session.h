// One document driven through the filter's entry points, in the order a host uses them.
//
// start() creates the instance (VwAllocProc), wraps the HostIo (VwLocalUp) and attaches
// the recording host; the destructor, or finish(), hands the HostIo back (VwLocalDown)
// and releases the instance (VwFreeProc). In between:
//
//   auto session = FilterSession::start(api, io->hostIo(), host, registrations);
//   if (!session) return session.error();
//   (*session)->open();                 // VwStreamOpen
//   (*session)->section();              // VwStreamSection
//   (*session)->read();                 // one VwStreamRead
//   auto saved = (*session)->save();    // VwStreamTell, VwGetData
//   (*session)->resume(saved);          // VwSetData, VwStreamSeek
//
// runConversion() does the whole of it and reads until the document ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "boundary/iwpfilter.h"
#include "host/filter_api.h"
#include "host/recording_host.h"
#include "host/result.h"

namespace iwphost {

using SaveArea = std::array<uint8_t, saveAreaSize>;

class FilterSession {
public:
    static Result<std::unique_ptr<FilterSession>> start(const FilterApi& api, HostIo* io, RecordingHost& host,
                                                        std::span<const Registration> registrations);
    ~FilterSession();
    FilterSession(const FilterSession&) = delete;
    FilterSession& operator=(const FilterSession&) = delete;

    StreamOpenInfo open();
    int32_t section();
    int32_t read();

    // Reads until the document has ended, at most maxReads calls; the number of calls made.
    // A host without a break routine cannot see the end, so it gets one call.
    Result<size_t> readToEnd(size_t maxReads);
    bool documentEnded() const { return host_.documentEnds() > 0; }

    SaveArea save();
    void resume(const SaveArea& saved);

    // VwLocalDown and VwFreeProc now; the HostIo that VwLocalDown handed back.
    HostIo* finish();

    FilterProc* proc() const { return proc_; }
    LocalStream* stream() const { return stream_; }
    // Index in host.calls() of the first call made by each read(), in order.
    const std::vector<size_t>& readStarts() const { return readStarts_; }

private:
    FilterSession(const FilterApi& api, RecordingHost& host, FilterProc* proc, LocalStream* stream, bool breakRegistered);

    const FilterApi& api_;
    RecordingHost& host_;
    FilterProc* proc_;
    LocalStream* stream_;
    bool breakRegistered_;
    std::vector<size_t> readStarts_;
};

struct ConversionSettings {
    std::vector<Registration> registrations = RecordingHost::standardRegistrations();
    bool announceSection = true;  // call VwStreamSection after VwStreamOpen
    size_t maxReads = 100000;
};

struct ConversionRun {
    StreamOpenInfo info{};
    std::vector<size_t> readStarts;  // as FilterSession::readStarts
    HostIo* returnedIo = nullptr;    // what VwLocalDown handed back
};

// A whole conversion: start, open, section, reads until the document ends, finish.
Result<ConversionRun> runConversion(const FilterApi& api, HostIo* io, RecordingHost& host,
                                    const ConversionSettings& settings = {});

}  // namespace iwphost
