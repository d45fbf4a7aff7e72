/*
 * Connects a recorder to the filter, answers its breaks and gathers its failures. The sink
 * routines keep the break counts and the stray-call total that this code reads, so a recorder is
 * meant to be called through them.
 */
#include "host/recording_host.h"

namespace iwphost {

RecordingHost::BreakAnswer RecordingHost::stopAtEveryParagraph() {
    return [](uint32_t code, size_t) { return code == breakParagraph ? 1 : 0; };
}

RecordingHost::RecordingHost() : strayCallsAtStart_(strayCalls().count) {}

void RecordingHost::attach(const FilterApi& api, FilterProc* proc, std::span<const Registration> registrations) {
    attachSink(api, proc, *this, registrations);
}

void RecordingHost::attach(const FilterApi& api, FilterProc* proc) {
    std::vector<Registration> regs = standardRegistrations();
    attach(api, proc, regs);
}

// With two paragraph breaks before it, a third arrives with paragraphBreaks() at 3 and gets index
// 2; a break of another code gets the plain count.
int32_t RecordingHost::emitBreak(uint32_t code, uint32_t zero) {
    calls_.push_back(HostCall::emitBreak(code, zero));
    // The routines have counted this break already.
    const size_t paragraphIndex = code == breakParagraph ? paragraphBreaks() - 1 : paragraphBreaks();
    return breakAnswer_ ? breakAnswer_(code, paragraphIndex) : 0;
}

std::vector<std::string> RecordingHost::failures() const {
    std::vector<std::string> all = faults();
    // The stray total is shared by the whole process, so the count taken at construction is
    // subtracted.
    StrayCalls stray = strayCalls();
    if (stray.count != strayCallsAtStart_)
        all.push_back(std::to_string(stray.count - strayCallsAtStart_) +
                      " host calls named no live recorder in user1; the last: " + stray.last);
    return all;
}

}  // namespace iwphost
