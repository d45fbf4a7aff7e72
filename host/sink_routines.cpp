/*
 * Receives the filter's C calls and turns each into a member call on the sink that user1 names. A
 * thread-local active sink gives a quick match by address; any other user1 is looked up in a
 * locked registry of live sinks, which the HostSink constructor and destructor maintain. Counters
 * are raised before the sink sees a call, so a sink can read its own position while handling it.
 * attachSink hands the routines and both user values to the filter.
 */
#include "host/sink_routines.h"

#include <mutex>
#include <unordered_set>

namespace iwphost {

namespace {

// The sinks alive now, so that a routine can tell a real user1 from a wrong one before it
// follows the pointer. Only calls that are not the active sink's own come here (a session
// marks its sink active for each call into the filter), so the lock is off the path of
// the filter's ordinary calls.
struct LiveSinks {
    // Guards both the set and the stray-call record, which sinks on several threads may touch.
    std::mutex lock;
    std::unordered_set<const HostSink*> live;
    StrayCalls stray;
};

LiveSinks& liveSinks() {
    // Built on first use, inside the first sink's constructor. A sink with static storage
    // therefore finishes construction after the registry and is destroyed before it.
    static LiveSinks registry;
    return registry;
}

}  // namespace

// One per thread, so sessions on different threads do not disturb each other's active sink.
// constinit requires constant initialization, so no run-time initializer is needed.
constinit thread_local sinkcheck::Active sinkcheck::active;

HostSink::HostSink() {
    LiveSinks& r = liveSinks();
    std::lock_guard<std::mutex> guard(r.lock);
    // Only the address is stored; the derived part of the object is not constructed yet.
    r.live.insert(this);
}

HostSink::~HostSink() {
    // A sink destroyed inside the call it serves is no longer the active one.
    if (sinkcheck::active.sink == this) sinkcheck::active = {};
    LiveSinks& r = liveSinks();
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.erase(this);
}

// Returns a copy made under the lock, so the count and the last description belong together.
StrayCalls strayCalls() {
    LiveSinks& r = liveSinks();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.stray;
}

// The type starts as null, so whatever was established about the previous sink's type is not
// carried over to this one. The saved pair lets scopes nest: an inner scope puts the outer sink
// back when it ends, provided scopes end in reverse order.
ActiveSinkScope::ActiveSinkScope(HostSink& sink) : saved_{sinkcheck::active.sink, sinkcheck::active.type} {
    sinkcheck::active = {&sink, nullptr};
}

ActiveSinkScope::~ActiveSinkScope() { sinkcheck::active = {saved_.sink, saved_.type}; }

struct SinkRoutines {
    // The lookup under the lock, and the description of a stray call, stay out of line:
    // the routines run once per character.
    template <typename Describe>
    [[gnu::noinline]] static HostSink* lookUp(uintptr_t user1, Describe describe) {
        LiveSinks& r = liveSinks();
        // The pointer is only compared with the set, not followed, so an arbitrary user1 can be
        // tested here.
        auto* sink = reinterpret_cast<const HostSink*>(user1);
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.live.count(sink) != 0) return const_cast<HostSink*>(sink);
        r.stray.count += 1;
        r.stray.last = toText(describe()) + " with user1 " + std::to_string(user1);
        return nullptr;
    }

    // Records the fault only; find() still returns the sink, so a call with a wrong user2 is
    // delivered all the same.
    template <typename Describe>
    [[gnu::noinline]] static void noteWrongUser2(HostSink* sink, uintptr_t user2, Describe describe) {
        sink->noteFault(toText(describe()) + " arrived with user2 " + std::to_string(user2) + " instead of " +
                        std::to_string(sinkCheckValue));
    }

    // The sink that user1 names, or null (and one more stray call) when it names none.
    template <typename Describe>
    static HostSink* find(uintptr_t user1, uintptr_t user2, Describe describe) {
        auto* sink = reinterpret_cast<HostSink*>(user1);
        // The null test matters when no sink is active: user1 0 would then equal the null active
        // pointer and pass as a match. It goes to lookUp() instead and is counted as stray.
        if (sink != sinkcheck::active.sink || sink == nullptr) [[unlikely]] {
            sink = lookUp(user1, describe);
            if (sink == nullptr) return nullptr;
        }
        // describe is a callable, so the HostCall and its text are built only for a stray or
        // faulty call, not for each character.
        if (user2 != sinkCheckValue) [[unlikely]]
            noteWrongUser2(sink, user2, describe);
        return sink;
    }

    // As find(), for every routine but the character routine: the call is counted.
    template <typename Describe>
    static HostSink* arrive(uintptr_t user1, uintptr_t user2, Describe describe) {
        HostSink* sink = find(user1, user2, describe);
        if (sink != nullptr) sink->otherCalls_ += 1;
        return sink;
    }

    static int32_t deliverChar(HostSink& s, uint32_t ch) {
        s.charactersDelivered_ += 1;
        s.emitChar(ch);
        return 0;
    }

    // Uses find() rather than arrive(), since deliverChar() counts characters in their own
    // counter; arrive() would count them twice in callsDelivered().
    static int32_t IWP_CDECL emitChar(uint32_t ch, uintptr_t user1, uintptr_t user2) {
        if (HostSink* s = find(user1, user2, [&] { return HostCall::emitChar(ch); })) deliverChar(*s, ch);
        return 0;
    }
    static int32_t IWP_CDECL emitSpecial(uint32_t code, uintptr_t user1, uintptr_t user2) {
        if (HostSink* s = arrive(user1, user2, [&] { return HostCall::emitSpecial(code); })) s->emitSpecial(code);
        return 0;
    }
    static int32_t IWP_CDECL emitTabStop(const TabStopDef* stop, uintptr_t user1, uintptr_t user2) {
        // A null stop is replaced by zeros, so that the call can still be described, counted and
        // delivered. The fault is noted only once a live sink is known to hold it.
        const TabStopDef given = stop != nullptr ? *stop : TabStopDef{0, 0, 0, 0};
        HostSink* s = arrive(user1, user2, [&] {
            return HostCall::emitTabStop(given.type, given.alignChar, given.leaderChar, given.position);
        });
        if (s == nullptr) return 0;
        if (stop == nullptr) s->noteFault("SOEmitTabStop called with a null TabStopDef");
        s->emitTabStop(given);
        return 0;
    }
    static int32_t IWP_CDECL emitBreak(uint32_t code, uint32_t zero, uintptr_t user1, uintptr_t user2) {
        HostSink* s = arrive(user1, user2, [&] { return HostCall::emitBreak(code, zero); });
        if (s == nullptr) return 0;
        // Counted before the sink is asked: RecordingHost::emitBreak subtracts one from this count
        // to get the paragraph's index.
        if (code == breakParagraph) s->paragraphBreaks_ += 1;
        if (code == breakDocument) s->documentEnds_ += 1;
        const int32_t answer = s->emitBreak(code, zero);
        // stopped() is read after the sink's answer, so a stop() made while handling this very
        // break takes effect at once. Then a paragraph break answers 1 even if the sink said 0;
        // other breaks keep the sink's answer.
        return s->stopped() && code == breakParagraph ? 1 : answer;
    }
    static int32_t IWP_CDECL startSection(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1, uintptr_t user2) {
        if (HostSink* s = arrive(user1, user2, [&] { return HostCall::startSection(a, b, c); }))
            s->startSection(a, b, c);
        return 0;
    }
    static int32_t IWP_CDECL setLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c, uintptr_t user1,
                                            uintptr_t user2) {
        if (HostSink* s = arrive(user1, user2, [&] { return HostCall::setLineSpacing(kind, twips, b, c); }))
            s->setLineSpacing(kind, twips, b, c);
        return 0;
    }
    static int32_t IWP_CDECL setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c, uintptr_t user1,
                                       uintptr_t user2) {
        if (HostSink* s = arrive(user1, user2, [&] { return HostCall::setFormat(selector, a, b, c); }))
            s->setFormat(selector, a, b, c);
        return 0;
    }
};

int32_t sinkcheck::emitCharChecked(uint32_t ch, uintptr_t user1, uintptr_t user2, const void* type,
                                   bool (*isSink)(const HostSink*)) {
    HostSink* s = SinkRoutines::find(user1, user2, [&] { return HostCall::emitChar(ch); });
    if (s == nullptr) return 0;
    // The type is noted only for the active sink and only after isSink accepts it, because
    // active.type describes active.sink and nothing else. A sink found through the registry is
    // served without changing it.
    if (s == active.sink && isSink(s)) active.type = type;
    return SinkRoutines::deliverChar(*s, ch);
}

// The cast drops the parameter list, so the routine must be called with its own signature, which
// ends in user1 and user2. A value outside the enumeration gives null.
HostRoutine sinkRoutine(Routine r) {
    switch (r) {
        case Routine::emitChar: return reinterpret_cast<HostRoutine>(&SinkRoutines::emitChar);
        case Routine::emitSpecial: return reinterpret_cast<HostRoutine>(&SinkRoutines::emitSpecial);
        case Routine::emitTabStop: return reinterpret_cast<HostRoutine>(&SinkRoutines::emitTabStop);
        case Routine::emitBreak: return reinterpret_cast<HostRoutine>(&SinkRoutines::emitBreak);
        case Routine::startSection: return reinterpret_cast<HostRoutine>(&SinkRoutines::startSection);
        case Routine::setLineSpacing: return reinterpret_cast<HostRoutine>(&SinkRoutines::setLineSpacing);
        case Routine::setFormat: return reinterpret_cast<HostRoutine>(&SinkRoutines::setFormat);
    }
    return nullptr;
}

std::vector<Registration> sinkRegistrations() {
    std::vector<Registration> regs;
    for (Routine r : allRoutines) regs.push_back({routineId(r), sinkRoutine(r)});
    return regs;
}

void attachSink(const FilterApi& api, FilterProc* proc, HostSink& sink, std::span<const Registration> registrations) {
    for (const Registration& reg : registrations) api.setSoRtn(reg.id, reg.routine, proc);
    // The address is taken as a HostSink pointer, the same form that the registry stores and
    // find() compares. A derived object's address could differ from it.
    api.setUser(reinterpret_cast<uintptr_t>(&sink), sinkCheckValue, proc);
}

}  // namespace iwphost
