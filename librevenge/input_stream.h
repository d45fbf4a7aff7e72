// The HostIo the filter reads through, over a librevenge input stream: the form in
// which a librevenge-based application holds the document it imports.
//
//   librevenge::RVNGFileStream input(path);
//   RvngHostIo io(input);
//   VwLocalUp(io.hostIo(), &stream, proc);
//
// Reads take as many bytes as the stream gives, up to the count asked; at the end of
// the data they find 0 bytes and succeed, as the filter expects. Seeks from the start,
// the current position and the end are offered; one to a negative offset fails and does
// not move. The object must stay where it is while the filter holds its HostIo pointer.
#pragma once

#include <cstdint>

#include "host/io_slots.h"

namespace librevenge {
class RVNGInputStream;
}

namespace iwphost {

class RvngHostIo {
public:
    explicit RvngHostIo(librevenge::RVNGInputStream& input);
    RvngHostIo(const RvngHostIo&) = delete;
    RvngHostIo& operator=(const RvngHostIo&) = delete;

    HostIo* hostIo() { return &handle_.io; }
    static RvngHostIo* fromHostIo(HostIo* io);

    librevenge::RVNGInputStream& input() { return input_; }

private:
    friend struct RvngHostIoOps;

    using Handle = HostIoHandle<RvngHostIo>;

    Handle handle_;
    librevenge::RVNGInputStream& input_;
};

// The size of the stream's data, found by seeking to its end (or, where the stream
// cannot seek from the end, by reading to it); the position is restored.
uint64_t streamSize(librevenge::RVNGInputStream& input);

}  // namespace iwphost
