// The limit: the host calls that the filter made on a document, made again from memory
// with nothing in between. Any filter with this host interface has to make at least these
// calls, so the time of the replay bounds the filter's from below.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bench/counting_host.h"

namespace iwpbench {

// The filter's calls on `document` with a `bufferKb` read buffer, and the tally of the
// counting host over them. False when the conversion did not complete.
struct Recording {
    CallLog log;
    Tally tally;
};
bool recordConversion(std::span<const uint8_t> document, uint32_t bufferKb, Recording& out);

// Makes the logged calls, in order: the output calls on the counting routines with
// user1 = tally, and the I/O calls on io into a buffer of `buffer.size()` bytes. The
// routine and operation pointers come from a table filled at run time and read through
// volatile loads, so the calls stay real indirect calls.
void replay(const CallLog& log, Tally* tally, MemoryIo* io, std::span<uint8_t> buffer);

}  // namespace iwpbench
