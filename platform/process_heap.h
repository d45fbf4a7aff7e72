// The process heap: the only source of memory for the filter. On Windows this is
// HeapAlloc/HeapFree on GetProcessHeap with flags 0; elsewhere malloc and free.
//
// C linkage gives the two functions the same link name on every target, so that a test
// executable can route the filter's calls through its own wrappers (tests/kit).
#pragma once

#include <stddef.h>

extern "C" {
void* heapAlloc(size_t bytes);
void heapFree(void* block);
}
