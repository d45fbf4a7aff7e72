// Stand-in for the host's utility library: a global option store. The filter asks it for
// one option, the read buffer size; hosts set options through UTSetGlobalOption. A host
// executable that defines UTGetGlobalOption itself takes precedence at load time.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define TVKUT_CDECL __cdecl
#if defined(TVKUT_BUILDING)
#define TVKUT_EXPORT __declspec(dllexport)
#else
#define TVKUT_EXPORT __declspec(dllimport)
#endif
#else
#define TVKUT_CDECL
#define TVKUT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { utStatusOk = 0, utStatusNoOption = 1, utStatusTooSmall = 2, utStatusFull = 3 };

// Copies the value of option id into value. *size holds the buffer's size on entry and
// the value's size on return. Returns utStatusOk, or an error status with value untouched.
TVKUT_EXPORT int32_t TVKUT_CDECL UTGetGlobalOption(uint32_t id, void* value, uint32_t* size);

// Sets option id to the size bytes at value (at most 16). A null value removes the option.
TVKUT_EXPORT int32_t TVKUT_CDECL UTSetGlobalOption(uint32_t id, const void* value, uint32_t size);

#ifdef __cplusplus
}
#endif
