#include "tests/kit/heap_census.h"

#include <atomic>

// The link options of the iwptestkit_heap_census target (--wrap) send the filter's
// calls of heapAlloc and heapFree to the __wrap_ functions below; __real_ names the
// originals.
extern "C" void* __real_heapAlloc(size_t bytes);
extern "C" void __real_heapFree(void* block);

namespace {
std::atomic<long> blocksInUse{0};
std::atomic<long> allocations{0};
std::atomic<long long> bytesAllocated{0};
// Countdown to a refused allocation; negative = never refuse.
std::atomic<int> allocationsBeforeFailure{-1};
}  // namespace

extern "C" void* __wrap_heapAlloc(size_t bytes) {
    int left = allocationsBeforeFailure.load();
    if (left == 0) {
        allocationsBeforeFailure = -1;
        return nullptr;
    }
    if (left > 0) allocationsBeforeFailure = left - 1;
    void* block = __real_heapAlloc(bytes);
    allocations += 1;
    bytesAllocated += static_cast<long long>(bytes);
    if (block != nullptr) blocksInUse += 1;
    return block;
}

extern "C" void __wrap_heapFree(void* block) {
    if (block != nullptr) blocksInUse -= 1;
    __real_heapFree(block);
}

namespace iwpkit {

long filterBlocksInUse() { return blocksInUse.load(); }
long filterAllocations() { return allocations.load(); }
long long filterBytesAllocated() { return bytesAllocated.load(); }

void failAllocation(int skip) { allocationsBeforeFailure = skip; }

}  // namespace iwpkit
