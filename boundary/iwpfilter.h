// The native interface of the Wang IWP import filter, as a host sees it.
//
// Every entry point is extern "C" with the caller-cleans convention, takes 32-bit value
// arguments and native pointers, and returns a 32-bit result. A host may include this
// header, or find the same names in the module's export table and call them with these
// signatures.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define IWP_CDECL __cdecl
#else
#define IWP_CDECL
#endif

#if defined(IWP_BUILDING_FILTER)
#if defined(_WIN32)
#define IWP_EXPORT __declspec(dllexport)
#else
#define IWP_EXPORT __attribute__((visibility("default")))
#endif
#else
#define IWP_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct FilterProc;
struct LocalStream;

// The host's I/O object over the open document. It begins with nine operation slots;
// the host's own state may follow. Places 0, 2 and 6 are never called by the filter, and
// seek64 and tell64 may be null. Every operation returns 0 for success.
typedef struct HostIo HostIo;
typedef void(IWP_CDECL* HostIoUnusedOp)(void);
struct HostIo {
    HostIoUnusedOp place0;
    int32_t(IWP_CDECL* read)(HostIo* io, void* buffer, uint32_t count, uint32_t* bytesRead);
    HostIoUnusedOp place2;
    int32_t(IWP_CDECL* seek)(HostIo* io, uint32_t origin, int32_t offset);
    int32_t(IWP_CDECL* tell)(HostIo* io, uint32_t* position);
    int32_t(IWP_CDECL* getInfo)(HostIo* io, uint32_t id, void* value);
    HostIoUnusedOp place6;
    int32_t(IWP_CDECL* seek64)(HostIo* io, uint32_t origin, uint32_t offsetLo, int32_t offsetHi);
    int32_t(IWP_CDECL* tell64)(HostIo* io, int64_t* position);
};

// getInfo id whose status 0 lets the reader use seek64 and tell64.
enum { hostIoInfo64BitOps = 24 };
// seek origin: offsets count from the start of the file.
enum { hostIoSeekFromStart = 0 };

// A host output routine as the filter stores it. The host registers each routine cast to
// this type; the filter casts it back to the routine's own signature before calling it.
typedef void(IWP_CDECL* HostRoutine)(void);

// Routine ids the filter calls, and the signatures it calls them with. Every routine
// receives its own arguments, then user1 and user2 as given to VwSetUser.
enum HostRoutineId {
    SOEmitCharId = 1,
    SOEmitSpecialId = 2,
    SOEmitTabStopId = 4,
    SOEmitBreakId = 5,
    SOStartSectionId = 18,
    SOSetLineSpacingId = 33,
    SOEmitTabStopAliasId = 121,  // registering it also fills the slot of SOEmitTabStop
    SOSetFormatId = 141,
};

typedef struct TabStopDef {
    int32_t type;        // 4 for a decimal stop, 1 otherwise
    int32_t alignChar;   // 46 (full stop) for a decimal stop, 0 otherwise
    int32_t leaderChar;  // always 32
    int32_t position;    // twips
} TabStopDef;

typedef int32_t(IWP_CDECL* SOEmitCharFn)(uint32_t ch, uintptr_t user1, uintptr_t user2);
typedef int32_t(IWP_CDECL* SOEmitSpecialFn)(uint32_t code, uintptr_t user1, uintptr_t user2);
typedef int32_t(IWP_CDECL* SOEmitTabStopFn)(const TabStopDef* stop, uintptr_t user1, uintptr_t user2);
typedef int32_t(IWP_CDECL* SOEmitBreakFn)(uint32_t code, uint32_t zero, uintptr_t user1, uintptr_t user2);
typedef int32_t(IWP_CDECL* SOStartSectionFn)(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1, uintptr_t user2);
typedef int32_t(IWP_CDECL* SOSetLineSpacingFn)(uint32_t kind, int32_t twips, uint32_t b, uint32_t c, uintptr_t user1,
                                               uintptr_t user2);
typedef int32_t(IWP_CDECL* SOSetFormatFn)(uint32_t selector, int32_t a, int32_t b, int32_t c, uintptr_t user1,
                                          uintptr_t user2);

// Special codes of SOEmitSpecial, break codes of SOEmitBreak, selectors of SOSetFormat.
// The host's special code 6 is what the document's text code 171 becomes.
enum { specialTab = 1, specialStreamChange = 4, specialCode6 = 6 };
enum { breakParagraph = 1, breakDocument = 2 };
enum {
    formatAttribute = 8,
    formatAlignment = 12,
    formatIndent = 13,
    formatTabListOpen = 21,
    formatTabListClose = 23,
};

// Information ids of VwGetInfo.
enum {
    infoSaveAreaSize = 1,
    infoRoutineTableOffset = 2,
    infoFileFormatId = 7,
    infoBuildDate = 8,
    infoBuildTime = 9,
    infoInterfaceMarker = 12,
};

// The file-information record that VwStreamOpen fills, with the two values the host
// expects of this filter: the filter itself never reads them back.
typedef struct StreamOpenInfo {
    uint32_t first;   // streamOpenInfoFirst
    uint32_t second;  // streamOpenInfoSecond
} StreamOpenInfo;
enum { streamOpenInfoFirst = 120, streamOpenInfoSecond = 65792 /* bits 8 and 16 */ };

enum { routineTableSlots = 36 };
enum { saveAreaSize = 36 };

IWP_EXPORT void** IWP_CDECL VwGetRtns(void** table, uint32_t version);
IWP_EXPORT struct FilterProc* IWP_CDECL VwAllocProc(void);
IWP_EXPORT void IWP_CDECL VwFreeProc(struct FilterProc* proc);
IWP_EXPORT void IWP_CDECL VwSetUser(uintptr_t user1, uintptr_t user2, struct FilterProc* proc);
IWP_EXPORT int32_t IWP_CDECL VwGetInfo(void* out, uint32_t id);
IWP_EXPORT void IWP_CDECL VwGetData(void* dest, struct FilterProc* proc);
IWP_EXPORT void IWP_CDECL VwSetData(const void* src, struct FilterProc* proc);
IWP_EXPORT int32_t IWP_CDECL VwDoSpecial(void);
IWP_EXPORT int32_t IWP_CDECL VwStreamSection(struct LocalStream* stream, struct FilterProc* proc);
IWP_EXPORT int32_t IWP_CDECL SODummy(void);
IWP_EXPORT int32_t IWP_CDECL VwStreamClose(void);
IWP_EXPORT int32_t IWP_CDECL VwStreamReadRecord(void);
IWP_EXPORT int32_t IWP_CDECL VwGetSectionDataFunc(void);
IWP_EXPORT int32_t IWP_CDECL VwSetSectionDataFunc(void);
IWP_EXPORT void IWP_CDECL VwSetSoRtn(uint32_t id, HostRoutine routine, struct FilterProc* proc);
IWP_EXPORT void IWP_CDECL VwLocalUp(HostIo* io, struct LocalStream** out, struct FilterProc* proc);
IWP_EXPORT void IWP_CDECL VwLocalDown(struct LocalStream* stream, HostIo** outIo);
IWP_EXPORT int32_t IWP_CDECL VwStreamTell(struct LocalStream* stream, struct FilterProc* proc);
IWP_EXPORT int32_t IWP_CDECL VwStreamSeek(struct LocalStream* stream, struct FilterProc* proc);
IWP_EXPORT int32_t IWP_CDECL VwStreamOpen(struct LocalStream* stream, uint32_t reserved1, uint32_t reserved2,
                                          uint32_t* info, struct FilterProc* proc);
IWP_EXPORT int32_t IWP_CDECL VwStreamRead(struct LocalStream* stream, struct FilterProc* proc);

#ifdef __cplusplus
}
#endif
