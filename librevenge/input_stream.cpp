/*
 * Serves the filter's reads and seeks from a librevenge stream. The constructor fills the slot
 * table and records its object as owner, so a read, seek or tell given just the HostIo pointer can
 * get back to the object and its stream. Both seek slots pass through moveTo, which makes an
 * absolute offset of whatever origin it gets. No position is kept here: other code that moves the
 * stream moves the filter's place too.
 */
#include "librevenge/input_stream.h"

#include <cstring>

#include <librevenge-stream/librevenge-stream.h>

namespace iwphost {

namespace {

constexpr unsigned long readChunk = 64 * 1024;

}  // namespace

// The operations, with exactly the signatures of the HostIo slots.
struct RvngHostIoOps {
    static librevenge::RVNGInputStream& input(HostIo* io) { return RvngHostIo::fromHostIo(io)->input_; }

    static int32_t IWP_CDECL read(HostIo* io, void* buffer, uint32_t count, uint32_t* bytesRead) {
        librevenge::RVNGInputStream& in = input(io);
        auto* out = static_cast<unsigned char*>(buffer);
        uint32_t done = 0;
        // A stream may hand over less than was asked, so reading goes on until the count is met or
        // a read gives nothing.
        while (done < count) {
            unsigned long got = 0;
            const unsigned char* data = in.read(count - done, got);
            if (data == nullptr || got == 0) break;
            // A stream that reports more than was asked must not make the copy run past the
            // caller's buffer.
            if (got > count - done) got = count - done;
            std::memcpy(out + done, data, got);
            done += static_cast<uint32_t>(got);
        }
        *bytesRead = done;
        return 0;
    }

    static int32_t moveTo(HostIo* io, uint32_t origin, int64_t offset) {
        librevenge::RVNGInputStream& in = input(io);
        int64_t base = 0;
        switch (origin) {
            case 0: base = 0; break;
            case 1: base = in.tell(); break;
            // Measuring the size moves the stream but puts it back, so a target refused below
            // still leaves the position as it was.
            case 2: base = static_cast<int64_t>(streamSize(in)); break;
            default: return ioStatusUnsupported;
        }
        // With the stream at 100, origin 1 and offset -30 give target 70.
        int64_t target = base + offset;
        if (target < 0) return ioStatusRefused;
        return in.seek(static_cast<long>(target), librevenge::RVNG_SEEK_SET) == 0 ? 0 : ioStatusFailed;
    }

    static int32_t IWP_CDECL seek(HostIo* io, uint32_t origin, int32_t offset) { return moveTo(io, origin, offset); }

    static int32_t IWP_CDECL tell(HostIo* io, uint32_t* position) {
        long at = input(io).tell();
        *position = static_cast<uint32_t>(at < 0 ? 0 : at);
        return at < 0 ? ioStatusFailed : 0;
    }

    static int32_t IWP_CDECL getInfo(HostIo*, uint32_t id, void*) {
        // The 64-bit operations reach as far as the stream's own offsets.
        if (id == hostIoInfo64BitOps) return sizeof(long) >= 8 ? 0 : ioStatusUnsupported;
        return ioStatusUnsupported;
    }

    static int32_t IWP_CDECL seek64(HostIo* io, uint32_t origin, uint32_t offsetLo, int32_t offsetHi) {
        return moveTo(io, origin, seek64Offset(offsetLo, offsetHi));
    }

    static int32_t IWP_CDECL tell64(HostIo* io, int64_t* position) {
        long at = input(io).tell();
        *position = at < 0 ? 0 : at;
        return at < 0 ? ioStatusFailed : 0;
    }
};

RvngHostIo::RvngHostIo(librevenge::RVNGInputStream& input) : handle_{}, input_(input) {
    handle_.owner = this;
    handle_.io.read = &RvngHostIoOps::read;
    handle_.io.seek = &RvngHostIoOps::seek;
    handle_.io.tell = &RvngHostIoOps::tell;
    handle_.io.getInfo = &RvngHostIoOps::getInfo;
    handle_.io.seek64 = &RvngHostIoOps::seek64;
    handle_.io.tell64 = &RvngHostIoOps::tell64;
}

RvngHostIo* RvngHostIo::fromHostIo(HostIo* io) { return Handle::ownerOf(io); }

// Leaves the stream where it was; a position that could not be told counts as 0.
uint64_t streamSize(librevenge::RVNGInputStream& input) {
    long saved = input.tell();
    uint64_t size = 0;
    if (input.seek(0, librevenge::RVNG_SEEK_END) == 0 && input.tell() >= 0) {
        size = static_cast<uint64_t>(input.tell());
    } else {
        // Counting starts from the beginning, or the bytes before the current position would be
        // missed.
        input.seek(0, librevenge::RVNG_SEEK_SET);
        while (!input.isEnd()) {
            unsigned long got = 0;
            if (input.read(readChunk, got) == nullptr || got == 0) break;
            size += got;
        }
    }
    input.seek(saved < 0 ? 0 : saved, librevenge::RVNG_SEEK_SET);
    return size;
}

}  // namespace iwphost
