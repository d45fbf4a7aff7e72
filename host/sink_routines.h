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

// Registers each entry in order, then sets the user values for the sink.
void attachSink(const FilterApi& api, FilterProc* proc, HostSink& sink, std::span<const Registration> registrations);

// Calls, over the life of the process, whose user1 named no live sink; and the last one.
struct StrayCalls {
    size_t count = 0;
    std::string last;
};
StrayCalls strayCalls();

}  // namespace iwphost
