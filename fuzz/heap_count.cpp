// Counts the filter's heap allocations: the fuzz and replay executables are linked so
// that every call of the filter's heapAlloc passes through here.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_driver.h"

extern "C" void* __real__Z9heapAllocm(size_t bytes);

namespace {
std::atomic<uint64_t> allocations{0};
}

extern "C" void* __wrap__Z9heapAllocm(size_t bytes) {
    allocations += 1;
    return __real__Z9heapAllocm(bytes);
}

namespace iwpfuzz {

uint64_t filterAllocations() { return allocations.load(); }

}  // namespace iwpfuzz
