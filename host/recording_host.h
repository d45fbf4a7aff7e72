// A host that records the filter's calls on its output routines.
//
// It has one plain function per routine, each with exactly the signature the filter
// calls it with. attach() registers them through VwSetSoRtn and sets user1 to the
// recorder and user2 to checkValue; every call then checks both user values, records a
// failure when they are wrong, and records the call as a HostCall.
//
//   RecordingHost host;
//   host.answerBreaksWith(RecordingHost::stopAtEveryParagraph());
//   host.attach(api, proc);                            // the seven routines, standard ids
//   host.attach(api, proc, {{121, RecordingHost::routine(Routine::emitTabStop)}});
//   ... EXPECT_EQ(toText(host.calls()), "SOEmitChar 65\nSOEmitBreak 1 0\n");
//   EXPECT_THAT(host.failures(), IsEmpty());
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "boundary/iwpfilter.h"
#include "host/filter_api.h"
#include "host/host_trace.h"

namespace iwphost {

// One VwSetSoRtn call: the id argument and the routine, which may be null.
struct Registration {
    uint32_t id;
    HostRoutine routine;
};

class RecordingHost {
public:
    // The second user value; any other value arriving in its place is a failure.
    static constexpr uintptr_t checkValue = 0x1A5E'C0DE;

    // Answer of SOEmitBreak: code 1 or 2, and the number of code-1 breaks before this one.
    using BreakAnswer = std::function<int32_t(uint32_t code, size_t paragraphIndex)>;
    static BreakAnswer stopAtEveryParagraph();

    RecordingHost();
    ~RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    // The recording function of a routine, cast for VwSetSoRtn.
    static HostRoutine routine(Routine r);
    // The seven routines under their own ids.
    static std::vector<Registration> standardRegistrations();

    // Registers each entry in order, then sets the user values.
    void attach(const FilterApi& api, FilterProc* proc, std::span<const Registration> registrations);
    void attach(const FilterApi& api, FilterProc* proc);

    // Empty answer (the default): 0 for every break.
    void answerBreaksWith(BreakAnswer answer) { breakAnswer_ = std::move(answer); }

    const std::vector<HostCall>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    size_t paragraphBreaks() const { return paragraphBreaks_; }
    size_t documentEnds() const { return documentEnds_; }

    // Calls that arrived with wrong user values, or with a null tab stop. Calls whose
    // user1 names no live recorder are counted for all recorders alive at the time.
    std::vector<std::string> failures() const;

private:
    friend struct RecordingRoutines;
    void record(const HostCall& call, uintptr_t user2);

    std::vector<HostCall> calls_;
    std::vector<std::string> failures_;
    BreakAnswer breakAnswer_;
    size_t paragraphBreaks_ = 0;
    size_t documentEnds_ = 0;
    size_t strayCallsAtStart_ = 0;
};

}  // namespace iwphost
