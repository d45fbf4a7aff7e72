#include "host/recording_host.h"

#include <mutex>
#include <unordered_set>

namespace iwphost {

namespace {

// The recorders alive now, so that a routine can tell a real user1 from a wrong one
// before it follows the pointer.
struct LiveRecorders {
    std::mutex lock;
    std::unordered_set<const RecordingHost*> live;
    size_t strayCalls = 0;
    std::string lastStray;
};

LiveRecorders& liveRecorders() {
    static LiveRecorders registry;
    return registry;
}

}  // namespace

struct RecordingRoutines {
    // The recorder that user1 names, or null (and one more stray call) when it names none.
    static RecordingHost* recorder(uintptr_t user1, const HostCall& call) {
        LiveRecorders& r = liveRecorders();
        std::lock_guard<std::mutex> guard(r.lock);
        auto* host = reinterpret_cast<const RecordingHost*>(user1);
        if (r.live.count(host) != 0) return const_cast<RecordingHost*>(host);
        r.strayCalls += 1;
        r.lastStray = toText(call) + " with user1 " + std::to_string(user1);
        return nullptr;
    }

    static int32_t deliver(const HostCall& call, uintptr_t user1, uintptr_t user2) {
        RecordingHost* host = recorder(user1, call);
        if (host != nullptr) host->record(call, user2);
        return 0;
    }

    static int32_t IWP_CDECL emitChar(uint32_t ch, uintptr_t user1, uintptr_t user2) {
        return deliver(HostCall::emitChar(ch), user1, user2);
    }
    static int32_t IWP_CDECL emitSpecial(uint32_t code, uintptr_t user1, uintptr_t user2) {
        return deliver(HostCall::emitSpecial(code), user1, user2);
    }
    static int32_t IWP_CDECL emitTabStop(const TabStopDef* stop, uintptr_t user1, uintptr_t user2) {
        if (stop == nullptr) {
            HostCall call{Routine::emitTabStop, {}};
            if (RecordingHost* host = recorder(user1, call)) {
                host->failures_.push_back("SOEmitTabStop called with a null TabStopDef");
                host->record(call, user2);
            }
            return 0;
        }
        return deliver(HostCall::emitTabStop(stop->type, stop->alignChar, stop->leaderChar, stop->position), user1,
                       user2);
    }
    static int32_t IWP_CDECL emitBreak(uint32_t code, uint32_t zero, uintptr_t user1, uintptr_t user2) {
        HostCall call = HostCall::emitBreak(code, zero);
        RecordingHost* host = recorder(user1, call);
        if (host == nullptr) return 0;
        size_t paragraphIndex = host->paragraphBreaks_;
        host->record(call, user2);
        if (code == breakParagraph) host->paragraphBreaks_ += 1;
        if (code == breakDocument) host->documentEnds_ += 1;
        return host->breakAnswer_ ? host->breakAnswer_(code, paragraphIndex) : 0;
    }
    static int32_t IWP_CDECL startSection(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1, uintptr_t user2) {
        return deliver(HostCall::startSection(a, b, c), user1, user2);
    }
    static int32_t IWP_CDECL setLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c, uintptr_t user1,
                                            uintptr_t user2) {
        return deliver(HostCall::setLineSpacing(kind, twips, b, c), user1, user2);
    }
    static int32_t IWP_CDECL setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c, uintptr_t user1,
                                       uintptr_t user2) {
        return deliver(HostCall::setFormat(selector, a, b, c), user1, user2);
    }
};

RecordingHost::BreakAnswer RecordingHost::stopAtEveryParagraph() {
    return [](uint32_t code, size_t) { return code == breakParagraph ? 1 : 0; };
}

RecordingHost::RecordingHost() {
    LiveRecorders& r = liveRecorders();
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.insert(this);
    strayCallsAtStart_ = r.strayCalls;
}

RecordingHost::~RecordingHost() {
    LiveRecorders& r = liveRecorders();
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.erase(this);
}

HostRoutine RecordingHost::routine(Routine r) {
    switch (r) {
        case Routine::emitChar: return reinterpret_cast<HostRoutine>(&RecordingRoutines::emitChar);
        case Routine::emitSpecial: return reinterpret_cast<HostRoutine>(&RecordingRoutines::emitSpecial);
        case Routine::emitTabStop: return reinterpret_cast<HostRoutine>(&RecordingRoutines::emitTabStop);
        case Routine::emitBreak: return reinterpret_cast<HostRoutine>(&RecordingRoutines::emitBreak);
        case Routine::startSection: return reinterpret_cast<HostRoutine>(&RecordingRoutines::startSection);
        case Routine::setLineSpacing: return reinterpret_cast<HostRoutine>(&RecordingRoutines::setLineSpacing);
        case Routine::setFormat: return reinterpret_cast<HostRoutine>(&RecordingRoutines::setFormat);
    }
    return nullptr;
}

std::vector<Registration> RecordingHost::standardRegistrations() {
    std::vector<Registration> regs;
    for (Routine r : allRoutines) regs.push_back({routineId(r), routine(r)});
    return regs;
}

void RecordingHost::attach(const FilterApi& api, FilterProc* proc, std::span<const Registration> registrations) {
    for (const Registration& reg : registrations) api.setSoRtn(reg.id, reg.routine, proc);
    api.setUser(reinterpret_cast<uintptr_t>(this), checkValue, proc);
}

void RecordingHost::attach(const FilterApi& api, FilterProc* proc) {
    std::vector<Registration> regs = standardRegistrations();
    attach(api, proc, regs);
}

void RecordingHost::record(const HostCall& call, uintptr_t user2) {
    if (user2 != checkValue)
        failures_.push_back(toText(call) + " arrived with user2 " + std::to_string(user2) + " instead of " +
                            std::to_string(checkValue));
    calls_.push_back(call);
}

std::vector<std::string> RecordingHost::failures() const {
    std::vector<std::string> all = failures_;
    LiveRecorders& r = liveRecorders();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.strayCalls != strayCallsAtStart_)
        all.push_back(std::to_string(r.strayCalls - strayCallsAtStart_) +
                      " host calls named no live recorder in user1; the last: " + r.lastStray);
    return all;
}

}  // namespace iwphost
