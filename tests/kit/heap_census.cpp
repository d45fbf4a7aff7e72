#include "tests/kit/heap_census.h"

#include <atomic>

// heapAlloc(size_t) and heapFree(void*) as the linker names them; the link options of the
// iwpkit_heap_census target redirect the filter's calls to the __wrap_ functions below.
extern "C" void* __real__Z9heapAllocm(size_t bytes);
extern "C" void __real__Z8heapFreePv(void* block);

namespace {
std::atomic<long> blocksInUse{0};
std::atomic<long> allocations{0};
std::atomic<long long> bytesAllocated{0};
}

extern "C" void* __wrap__Z9heapAllocm(size_t bytes) {
    void* block = __real__Z9heapAllocm(bytes);
    allocations += 1;
    bytesAllocated += static_cast<long long>(bytes);
    if (block != nullptr) blocksInUse += 1;
    return block;
}

extern "C" void __wrap__Z8heapFreePv(void* block) {
    if (block != nullptr) blocksInUse -= 1;
    __real__Z8heapFreePv(block);
}

namespace iwpkit {

long filterBlocksInUse() { return blocksInUse.load(); }
long filterAllocations() { return allocations.load(); }
long long filterBytesAllocated() { return bytesAllocated.load(); }

}  // namespace iwpkit
