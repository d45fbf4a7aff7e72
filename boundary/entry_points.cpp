// The entry points that manage an instance without reading the document.
#include <string.h>

#include "boundary/host_calls.h"
#include "document/block_maps.h"
#include "platform/process_heap.h"

namespace {

// Answer to information id 12: the value the host and the filter agree on to recognise
// each other's interface.
constexpr uint32_t interfaceMarker = 0x49575046;  // "IWPF"

constexpr uint16_t fileFormatId = 1025;

// Build date "Mmm dd yyyy" and time "hh:mm:ss", each with its NUL. The compiler takes
// them from SOURCE_DATE_EPOCH when that is set, which keeps builds reproducible.
constexpr char buildDate[] = __DATE__;
constexpr char buildTime[] = __TIME__;
static_assert(sizeof(buildDate) == 12);
static_assert(sizeof(buildTime) == 9);

void writeInfo16(void* out, uint16_t v) { memcpy(out, &v, sizeof v); }
void writeInfo32(void* out, uint32_t v) { memcpy(out, &v, sizeof v); }

}  // namespace

extern "C" {

IWP_EXPORT void** IWP_CDECL VwGetRtns(void** table, uint32_t version) {
    const uint16_t v = static_cast<uint16_t>(version);
    table[34] = nullptr;
    table[35] = nullptr;
    if (v == 0) return table;
    // clang-format off
    void* const first[18] = {
        reinterpret_cast<void*>(&VwStreamOpen),  reinterpret_cast<void*>(&VwStreamSection),
        reinterpret_cast<void*>(&VwStreamRead),  reinterpret_cast<void*>(&VwStreamTell),
        reinterpret_cast<void*>(&VwStreamSeek),  reinterpret_cast<void*>(&VwGetInfo),
        reinterpret_cast<void*>(&VwGetData),     reinterpret_cast<void*>(&VwSetData),
        reinterpret_cast<void*>(&VwLocalUp),     reinterpret_cast<void*>(&VwLocalDown),
        reinterpret_cast<void*>(&VwAllocProc),   reinterpret_cast<void*>(&VwFreeProc),
        reinterpret_cast<void*>(&VwSetUser),     reinterpret_cast<void*>(&VwSetSoRtn),
        reinterpret_cast<void*>(&SODummy),       nullptr,
        nullptr,                                 reinterpret_cast<void*>(&SODummy),
    };
    // clang-format on
    for (int i = 0; i < 18; ++i) table[i] = first[i];
    if (v >= 19) table[18] = reinterpret_cast<void*>(&VwDoSpecial);
    if (v >= 23)
        for (int i = 19; i <= 22; ++i) table[i] = nullptr;
    if (v >= 30)
        for (int i = 23; i <= 33; ++i) table[i] = nullptr;
    return table;
}

// The block maps follow the record in the same allocation.
IWP_EXPORT FilterProc* IWP_CDECL VwAllocProc(void) {
    FilterProc* proc = static_cast<FilterProc*>(heapAlloc(sizeof(FilterProc) + sizeof(BlockMaps)));
    if (proc == nullptr) return nullptr;
    memset(proc, 0, offsetof(FilterProc, self));
    proc->self = proc;
    memset(iwp::blockMapsOf(proc), 0, sizeof(BlockMaps));
    return proc;
}

// Frees the block that `self` names, which is the allocation even when the host passes
// a copy of the record.
IWP_EXPORT void IWP_CDECL VwFreeProc(FilterProc* proc) {
    if (proc->self != nullptr) heapFree(proc->self);
}

IWP_EXPORT void IWP_CDECL VwSetUser(uintptr_t user1, uintptr_t user2, FilterProc* proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

IWP_EXPORT int32_t IWP_CDECL VwGetInfo(void* out, uint32_t id) {
    switch (static_cast<uint16_t>(id)) {
        case infoSaveAreaSize: writeInfo16(out, saveAreaSize); return 1;
        case infoRoutineTableOffset: writeInfo16(out, offsetof(FilterProc, hostRoutines)); return 1;
        case 3: writeInfo16(out, 0); return 1;
        case 4: writeInfo16(out, 400); return 1;
        case 5: writeInfo16(out, 440); return 1;
        case 6: writeInfo16(out, 1); return 1;
        case infoFileFormatId: writeInfo16(out, fileFormatId); return 1;
        case infoBuildDate: memcpy(out, buildDate, sizeof buildDate); return 1;
        case infoBuildTime: memcpy(out, buildTime, sizeof buildTime); return 1;
        case 10: writeInfo16(out, 0); return 1;
        case 11: writeInfo16(out, 0); return 1;
        case infoInterfaceMarker: writeInfo32(out, interfaceMarker); return 1;
        case 13: writeInfo32(out, 0); return 1;
        default: return 0;
    }
}

IWP_EXPORT void IWP_CDECL VwGetData(void* dest, FilterProc* proc) { memcpy(dest, &proc->save, saveAreaSize); }

IWP_EXPORT void IWP_CDECL VwSetData(const void* src, FilterProc* proc) { memcpy(&proc->save, src, saveAreaSize); }

IWP_EXPORT int32_t IWP_CDECL VwDoSpecial(void) { return 0; }

IWP_EXPORT int32_t IWP_CDECL VwStreamSection(LocalStream*, FilterProc* proc) {
    iwp::startSection(proc);
    return 0;
}

// The no-op routine. It fills every host routine slot the host has not registered and
// the routine table's unused entries; it reads no argument.
IWP_EXPORT int32_t IWP_CDECL SODummy(void) { return 0; }

}  // extern "C"

// Four more export names of the same routine, at the same address. The entry points are
// declared nothrow in C++ (extern "C" without exceptions); mingw's GCC wants the aliases
// to say so as well.
#if defined(_WIN32)
#define IWP_ALIAS_OF_SODUMMY __attribute__((alias("SODummy"), nothrow))
#else
#define IWP_ALIAS_OF_SODUMMY __attribute__((alias("SODummy")))
#endif
extern "C" IWP_EXPORT int32_t IWP_CDECL VwStreamClose(void) IWP_ALIAS_OF_SODUMMY;
extern "C" IWP_EXPORT int32_t IWP_CDECL VwStreamReadRecord(void) IWP_ALIAS_OF_SODUMMY;
extern "C" IWP_EXPORT int32_t IWP_CDECL VwGetSectionDataFunc(void) IWP_ALIAS_OF_SODUMMY;
extern "C" IWP_EXPORT int32_t IWP_CDECL VwSetSectionDataFunc(void) IWP_ALIAS_OF_SODUMMY;
