// Calls on the host's output routines. Each slot holds a routine registered as the
// generic HostRoutine type; a call casts it back to the routine's own signature. The
// no-op routine (and a slot never reset) is not called at all: it has a different
// signature, and calling it through another type would be undefined behaviour.
#pragma once

#include "boundary/filter_proc.h"

namespace iwp {

// Slot of a routine id in hostRoutines, or -1 for an id that owns none.
int routineSlotOf(int32_t id);

// Puts the no-op routine into the slot of every routine id (slots 127, 128 stay alone).
void resetHostRoutines(FilterProc* proc);

inline HostRoutine noOpRoutine() { return reinterpret_cast<HostRoutine>(&SODummy); }

enum : int {
    slotEmitChar = 0,
    slotEmitSpecial = 7,
    slotEmitTabStop = 9,
    slotEmitBreak = 10,
    slotStartSection = 23,
    slotSetLineSpacing = 45,
    slotSetFormat = 142,
};

template <typename Fn, typename... Args>
inline int32_t callHostRoutine(const FilterProc* proc, int slot, Args... args) {
    HostRoutine r = proc->hostRoutines[slot];
    if (r == nullptr || r == noOpRoutine()) return 0;
    return reinterpret_cast<Fn>(r)(args..., proc->user1, proc->user2);
}

// The character routine as it is called, or null where a call would be skipped.
inline SOEmitCharFn emitCharRoutine(const FilterProc* proc) {
    HostRoutine r = proc->hostRoutines[slotEmitChar];
    if (r == nullptr || r == noOpRoutine()) return nullptr;
    return reinterpret_cast<SOEmitCharFn>(r);
}

inline int32_t emitChar(const FilterProc* p, uint32_t ch) { return callHostRoutine<SOEmitCharFn>(p, slotEmitChar, ch); }
inline int32_t emitSpecial(const FilterProc* p, uint32_t code) {
    return callHostRoutine<SOEmitSpecialFn>(p, slotEmitSpecial, code);
}
inline int32_t emitTabStop(const FilterProc* p, const TabStopDef* stop) {
    return callHostRoutine<SOEmitTabStopFn>(p, slotEmitTabStop, stop);
}
inline int32_t emitBreak(const FilterProc* p, uint32_t code) {
    return callHostRoutine<SOEmitBreakFn>(p, slotEmitBreak, code, uint32_t{0});
}
inline int32_t startSection(const FilterProc* p) {
    return callHostRoutine<SOStartSectionFn>(p, slotStartSection, uint32_t{0}, uint32_t{0}, uint32_t{0});
}
inline int32_t setLineSpacing(const FilterProc* p, int32_t twips) {
    return callHostRoutine<SOSetLineSpacingFn>(p, slotSetLineSpacing, uint32_t{3}, twips, uint32_t{0}, uint32_t{0});
}
inline int32_t setFormat(const FilterProc* p, uint32_t selector, int32_t a, int32_t b, int32_t c) {
    return callHostRoutine<SOSetFormatFn>(p, slotSetFormat, selector, a, b, c);
}

}  // namespace iwp
