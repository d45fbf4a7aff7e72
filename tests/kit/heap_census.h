// Counts the blocks the filter holds on the process heap, exactly, and refuses a chosen
// allocation: the test executable is linked so that every call of the filter's heapAlloc
// and heapFree passes through here. Link the iwptestkit_heap_census target (with
// iwpfilter_static) to use it.
#pragma once

#include <cstddef>

namespace iwpkit {

// Blocks allocated by the filter and not yet freed, since the process started.
long filterBlocksInUse();

// Allocation calls the filter has made, and the bytes they asked for, since the process
// started (freed or not).
long filterAllocations();
long long filterBytesAllocated();

// Makes the filter's allocation `skip` calls from now fail (0 = the next one); a negative
// value lets every allocation succeed again.
void failAllocation(int skip);

}  // namespace iwpkit
