// A host that records the filter's calls on its output routines: a HostSink that keeps
// every call as a HostCall, for tests and for the trace form.
//
// attach() registers the sink routines (sink_routines.h) through VwSetSoRtn and sets
// user1 to the recorder and user2 to checkValue; a call with wrong user values is a
// failure of the recorder.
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
#include "host/sink.h"
#include "host/sink_routines.h"
#include "host/trace.h"

namespace iwphost {

class RecordingHost : public HostSink {
public:
    // The second user value; any other value arriving in its place is a failure.
    static constexpr uintptr_t checkValue = sinkCheckValue;

    // Answer of SOEmitBreak: code 1 or 2, and the number of code-1 breaks before this one.
    using BreakAnswer = std::function<int32_t(uint32_t code, size_t paragraphIndex)>;
    static BreakAnswer stopAtEveryParagraph();

    RecordingHost();

    // The routine that delivers r, cast for VwSetSoRtn.
    static HostRoutine routine(Routine r) { return sinkRoutine(r); }
    // The seven routines under their own ids.
    static std::vector<Registration> standardRegistrations() { return sinkRegistrations(); }

    // Registers each entry in order, then sets the user values.
    void attach(const FilterApi& api, FilterProc* proc, std::span<const Registration> registrations);
    void attach(const FilterApi& api, FilterProc* proc);

    // Empty answer (the default): 0 for every break.
    void answerBreaksWith(BreakAnswer answer) { breakAnswer_ = std::move(answer); }

    const std::vector<HostCall>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    size_t callMark() const override { return calls_.size(); }

    // Calls that arrived with wrong user values, or with a null tab stop. Calls whose
    // user1 names no live sink are counted for all recorders alive at the time.
    std::vector<std::string> failures() const;

    void emitChar(uint32_t ch) override { calls_.push_back(HostCall::emitChar(ch)); }
    void emitSpecial(uint32_t code) override { calls_.push_back(HostCall::emitSpecial(code)); }
    void emitTabStop(const TabStopDef& s) override {
        calls_.push_back(HostCall::emitTabStop(s.type, s.alignChar, s.leaderChar, s.position));
    }
    int32_t emitBreak(uint32_t code, uint32_t zero) override;
    void startSection(uint32_t a, uint32_t b, uint32_t c) override {
        calls_.push_back(HostCall::startSection(a, b, c));
    }
    void setLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c) override {
        calls_.push_back(HostCall::setLineSpacing(kind, twips, b, c));
    }
    void setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) override {
        calls_.push_back(HostCall::setFormat(selector, a, b, c));
    }

private:
    std::vector<HostCall> calls_;
    BreakAnswer breakAnswer_;
    size_t strayCallsAtStart_ = 0;
};

}  // namespace iwphost
