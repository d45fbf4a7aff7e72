#include "platform/process_heap.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

// Countdown to a refused allocation; negative = never refuse. Test builds set it; a
// filter instance never does, so separate instances still share nothing that matters.
static int allocationsBeforeFailure = -1;

void heapFailAllocation(int skip) { allocationsBeforeFailure = skip; }

void* heapAlloc(size_t bytes) {
    if (allocationsBeforeFailure >= 0) {
        if (allocationsBeforeFailure == 0) {
            allocationsBeforeFailure = -1;
            return nullptr;
        }
        allocationsBeforeFailure -= 1;
    }
#if defined(_WIN32)
    return HeapAlloc(GetProcessHeap(), 0, bytes);
#else
    // A zero-byte buffer is a legal reader buffer; ask for one byte so that it still has
    // an address of its own.
    return malloc(bytes == 0 ? 1 : bytes);
#endif
}

void heapFree(void* block) {
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, block);
#else
    free(block);
#endif
}
