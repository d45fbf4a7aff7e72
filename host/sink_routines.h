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
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/sink.h"
#include "host/trace.h"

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

// While a session calls into the filter, the routines know which sink that call serves.
// A routine whose user1 names that sink, with the right user2, delivers at once: the sink
// is alive, since the session holds it for the whole call. Any other call takes the full
// checks against the registry of live sinks.
class ActiveSinkScope {
public:
    explicit ActiveSinkScope(HostSink& sink);
    ~ActiveSinkScope();
    ActiveSinkScope(const ActiveSinkScope&) = delete;
    ActiveSinkScope& operator=(const ActiveSinkScope&) = delete;

private:
    struct Saved {
        HostSink* sink;
        const void* type;
    } saved_;
};

}  // namespace iwphost

// What sinkRegistrationsFor needs of the routines.
namespace iwphost {

// Initial-exec where the platform has it: the host library is position-independent code,
// and the general-dynamic model would make every character call look its thread-locals
// up through the dynamic linker's helper.
#if defined(__ELF__)
#define IWP_INITIAL_EXEC [[gnu::tls_model("initial-exec")]]
#else
#define IWP_INITIAL_EXEC
#endif

namespace sinkcheck {

// The sink of the filter call in progress on this thread, and, once a character routine
// bound to one sink type has found the sink to be of that type, a tag of the type.
struct Active {
    HostSink* sink = nullptr;
    const void* type = nullptr;
};
IWP_INITIAL_EXEC extern constinit thread_local Active active;

template <class Sink>
inline constexpr char typeTag = 0;

// SOEmitChar when the call is not the active sink's own: the full checks, the count and
// the delivery; when the sink is the active one and `isSink` accepts it, its type is noted.
int32_t emitCharChecked(uint32_t ch, uintptr_t user1, uintptr_t user2, const void* type,
                        bool (*isSink)(const HostSink*));

template <class Sink>
bool isSinkOf(const HostSink* sink) {
    return dynamic_cast<const Sink*>(sink) != nullptr;
}

}  // namespace sinkcheck

struct SinkDelivery {
    template <class Sink>
    static void character(Sink& sink, uint32_t ch) {
        static_cast<HostSink&>(sink).charactersDelivered_ += 1;
        sink.Sink::emitChar(ch);
    }
};

namespace sinkcheck {

template <class Sink>
int32_t IWP_CDECL emitCharOf(uint32_t ch, uintptr_t user1, uintptr_t user2) {
    const Active now = active;
    if (reinterpret_cast<uintptr_t>(now.sink) == user1 && now.type == &typeTag<Sink> && user2 == sinkCheckValue)
        [[likely]] {
        SinkDelivery::character(*static_cast<Sink*>(now.sink), ch);
        return 0;
    }
    return emitCharChecked(ch, user1, user2, &typeTag<Sink>, &isSinkOf<Sink>);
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
