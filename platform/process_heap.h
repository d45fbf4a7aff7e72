// The process heap: the only source of memory for the filter. On Windows this is
// HeapAlloc/HeapFree on GetProcessHeap with flags 0; elsewhere malloc and free.
#pragma once

#include <stddef.h>

void* heapAlloc(size_t bytes);
void heapFree(void* block);

// For tests only: make the allocation `skip` calls from now fail (0 = the next one);
// a negative value lets every allocation succeed again.
void heapFailAllocation(int skip);
