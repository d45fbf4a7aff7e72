// What every HostIo object of the host side shares: the statuses it answers, the offset
// that the two words of a seek64 call carry, and the handle through which a HostIo
// pointer passed back by the filter leads to the object that answers it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "boundary/iwpfilter.h"

namespace iwphost {

// Statuses other than 0 that the objects answer.
enum : int32_t {
    ioStatusFailed = 1,       // a read or seek that failed (or was made to fail)
    ioStatusRefused = 2,      // a seek to a negative offset, when those are refused
    ioStatusUnsupported = 3,  // an origin or information id the object does not know
};

// The signed 64-bit offset of seek64(origin, offsetLo, offsetHi).
constexpr int64_t seek64Offset(uint32_t offsetLo, int32_t offsetHi) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(offsetHi)) << 32) | offsetLo);
}

// HostIo comes first, so that a HostIo pointer is also a pointer to the handle.
template <class Owner>
struct HostIoHandle {
    HostIo io;
    Owner* owner;

    static Owner* ownerOf(HostIo* io) {
        static_assert(std::is_standard_layout_v<HostIoHandle>);
        return reinterpret_cast<HostIoHandle*>(io)->owner;
    }
};

}  // namespace iwphost
