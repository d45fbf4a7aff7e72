// The C routines through which the filter reaches a HostSink: one plain function per
// routine, each with exactly the signature the filter calls it with. attachSink()
// registers them through VwSetSoRtn and sets user1 to the sink and user2 to
// sinkCheckValue. Each routine checks that user1 names a live sink (a stray call is
// counted and dropped) and that user2 is sinkCheckValue (a wrong one is the sink's
// fault, and the call is still delivered), then calls the sink.
//
//   TextWriter writer(out, charset);
//   attachSink(api, proc, writer, sinkRegistrations());
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/host_sink.h"
#include "host/host_trace.h"

namespace iwphost {

// One VwSetSoRtn call: the id argument and the routine, which may be null.
struct Registration {
    uint32_t id;
    HostRoutine routine;
};

inline constexpr uintptr_t sinkCheckValue = 0x1A5E'C0DE;

// The sink routine of r, cast for VwSetSoRtn.
HostRoutine sinkRoutine(Routine r);
// The seven routines under their own ids.
std::vector<Registration> sinkRegistrations();

// The seven routines, with SOEmitChar bound to Sink's own emitChar: the call reaches it
// directly instead of through the sink's virtual member, for a writer whose work is
// mostly characters (Sink should be final). The checks are those of the other routines;
// a call whose user1 names a live sink of another type goes to that sink's member.
template <class Sink>
std::vector<Registration> sinkRegistrationsFor();

// Registers each entry in order, then sets the user values for the sink.
void attachSink(const FilterApi& api, FilterProc* proc, HostSink& sink, std::span<const Registration> registrations);

// Calls, over the life of the process, whose user1 named no live sink; and the last one.
struct StrayCalls {
    size_t count = 0;
    std::string last;
};
StrayCalls strayCalls();

}  // namespace iwphost

// What sinkRegistrationsFor needs of the routines.
namespace iwphost {

struct SinkCounts {
    static void character(HostSink& sink) {
        sink.callsDelivered_ += 1;
        sink.charactersDelivered_ += 1;
    }
};

namespace sinkcheck {

// Destructions of sinks, counted per slot of their address: a thread that remembers a
// sink as alive remembers its slot's count too, and looks the sink up anew once that
// count moves. Only sinks that share the slot disturb each other, so conversions on many
// threads, each making and dropping its own sinks, rarely meet at the registry's lock.
inline constexpr size_t destructionSlots = 4096;
extern constinit std::array<std::atomic<uint64_t>, destructionSlots> destructions;

inline std::atomic<uint64_t>& destructionsOf(const void* sink) {
    const auto a = reinterpret_cast<uintptr_t>(sink);
    return destructions[((a >> 4) ^ (a >> 16)) % destructionSlots];
}

// The last sink of one type that a thread found alive, with its slot's count then.
struct LastOfType {
    const HostSink* sink = nullptr;
    uint64_t destructions = ~uint64_t{0};
};
template <class Sink>
constinit thread_local LastOfType lastOfType;

// SOEmitChar when the remembered sink does not answer: the full checks, the count and
// the delivery; a live sink that `isSink` accepts is remembered in `last`.
int32_t emitCharChecked(uint32_t ch, uintptr_t user1, uintptr_t user2, LastOfType& last,
                        bool (*isSink)(const HostSink*));

template <class Sink>
bool isSinkOf(const HostSink* sink) {
    return dynamic_cast<const Sink*>(sink) != nullptr;
}

template <class Sink>
int32_t IWP_CDECL emitCharOf(uint32_t ch, uintptr_t user1, uintptr_t user2) {
    LastOfType& last = lastOfType<Sink>;
    if (last.sink == reinterpret_cast<const HostSink*>(user1) &&
        last.destructions == destructionsOf(last.sink).load(std::memory_order_acquire) && user2 == sinkCheckValue)
        [[likely]] {
        auto* sink = static_cast<Sink*>(reinterpret_cast<HostSink*>(user1));
        SinkCounts::character(*sink);
        sink->Sink::emitChar(ch);
        return 0;
    }
    return emitCharChecked(ch, user1, user2, last, &isSinkOf<Sink>);
}

}  // namespace sinkcheck

template <class Sink>
std::vector<Registration> sinkRegistrationsFor() {
    std::vector<Registration> regs = sinkRegistrations();
    for (Registration& reg : regs)
        if (reg.id == routineId(Routine::emitChar))
            reg.routine = reinterpret_cast<HostRoutine>(&sinkcheck::emitCharOf<Sink>);
    return regs;
}

}  // namespace iwphost
