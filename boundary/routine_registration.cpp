// Registration of the host's output routines and the reset that VwLocalUp performs.
#include <array>

#include "boundary/host_calls.h"

namespace iwp {

namespace {

// Rows of consecutive routine ids that share consecutive slots, in slot order. Ids 119
// and 120 own no slot, and slots 127 and 128 belong to no id.
struct SlotRun {
    uint8_t firstSlot;
    uint8_t firstId;
    uint8_t length;
};

constexpr SlotRun slotRuns[] = {
    {0, 1, 1},     {1, 138, 2},   {3, 129, 1},   {4, 146, 1},   {5, 131, 2},   {7, 2, 25},
    {32, 135, 2},  {34, 27, 4},   {38, 113, 1},  {39, 109, 4},  {43, 31, 5},   {48, 104, 1},
    {49, 36, 34},  {83, 122, 1},  {84, 70, 6},   {90, 114, 1},  {91, 76, 28},  {119, 105, 4},
    {123, 115, 4}, {129, 121, 1}, {130, 123, 6}, {136, 130, 1}, {137, 133, 2}, {139, 137, 1},
    {140, 140, 1}, {141, 143, 1}, {142, 141, 2}, {144, 144, 2}, {146, 147, 4},
};

constexpr int maxRoutineId = 150;

constexpr std::array<int16_t, maxRoutineId + 1> makeSlotOfId() {
    std::array<int16_t, maxRoutineId + 1> slotOf{};
    for (auto& s : slotOf) s = -1;
    for (const SlotRun& run : slotRuns)
        for (int k = 0; k < run.length; ++k) slotOf[run.firstId + k] = static_cast<int16_t>(run.firstSlot + k);
    return slotOf;
}

constexpr std::array<int16_t, maxRoutineId + 1> slotOfId = makeSlotOfId();

constexpr int countOwnedSlots() {
    int n = 0;
    for (int id = 1; id <= maxRoutineId; ++id) n += slotOfId[id] >= 0;
    return n;
}

static_assert(countOwnedSlots() == 148);
static_assert(slotOfId[SOEmitCharId] == slotEmitChar);
static_assert(slotOfId[SOEmitSpecialId] == slotEmitSpecial);
static_assert(slotOfId[SOEmitTabStopId] == slotEmitTabStop);
static_assert(slotOfId[SOEmitBreakId] == slotEmitBreak);
static_assert(slotOfId[SOStartSectionId] == slotStartSection);
static_assert(slotOfId[SOSetLineSpacingId] == slotSetLineSpacing);
static_assert(slotOfId[SOSetFormatId] == slotSetFormat);
static_assert(slotOfId[SOEmitTabStopAliasId] == 129);
static_assert(slotOfId[119] == -1 && slotOfId[120] == -1);

}  // namespace

int routineSlotOf(int32_t id) {
    if (id < 1 || id > maxRoutineId) return -1;
    return slotOfId[id];
}

void resetHostRoutines(FilterProc* proc) {
    for (int id = 1; id <= maxRoutineId; ++id) {
        int slot = slotOfId[id];
        if (slot >= 0) proc->hostRoutines[slot] = noOpRoutine();
    }
}

}  // namespace iwp

extern "C" IWP_EXPORT void IWP_CDECL VwSetSoRtn(uint32_t id, HostRoutine routine, FilterProc* proc) {
    if (routine == nullptr) routine = iwp::noOpRoutine();
    int slot = iwp::routineSlotOf(static_cast<int16_t>(id));
    if (slot < 0) return;
    proc->hostRoutines[slot] = routine;
    // Id 121 is another name of the tab-stop routine: the one registered last wins.
    if (static_cast<int16_t>(id) == SOEmitTabStopAliasId) proc->hostRoutines[iwp::slotEmitTabStop] = routine;
}
