#include "platform/process_heap.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

extern "C" void* heapAlloc(size_t bytes) {
#if defined(_WIN32)
    return HeapAlloc(GetProcessHeap(), 0, bytes);
#else
    // A zero-byte buffer is a legal reader buffer; ask for one byte so that it still has
    // an address of its own.
    return malloc(bytes == 0 ? 1 : bytes);
#endif
}

extern "C" void heapFree(void* block) {
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, block);
#else
    free(block);
#endif
}
