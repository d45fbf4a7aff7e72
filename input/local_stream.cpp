// The reader's slow paths, and making and freeing a reader.
#include "input/local_stream.h"

#include <string.h>

#include "platform/process_heap.h"
#include "platform/tvkut.h"

namespace iwp {

namespace {

int64_t bufOffset(const LocalStream* s) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(s->bufOffsetHi)) << 32) | s->bufOffsetLo);
}

void setBufOffset(LocalStream* s, int64_t offset) {
    s->bufOffsetLo = static_cast<uint32_t>(offset);
    s->bufOffsetHi = static_cast<int32_t>(static_cast<uint64_t>(offset) >> 32);
}

uint16_t failFill(LocalStream* s) {
    s->valid = 0;
    s->cur = s->buffer + 1;
    s->count = 0;
    return endValue;
}

// Moves the host to bufOffset unless it stands there already, so that sequential
// reading issues no seek. Returns false when the host refuses the seek.
bool placeHostAtBuffer(LocalStream* s) {
    HostIo* io = s->io;
    int32_t info = io->getInfo(io, hostIoInfo64BitOps, nullptr);
    // bufOffset moves past the bytes handed out so far only after the path is chosen,
    // which keeps the host's view of the calls in their documented order.
    setBufOffset(s, bufOffset(s) + s->valid);
    if (info == 0 && io->seek64 != nullptr && io->tell64 != nullptr) {
        int64_t pos = 0;
        io->tell64(io, &pos);
        if (pos == bufOffset(s)) return true;
        return io->seek64(io, hostIoSeekFromStart, s->bufOffsetLo, s->bufOffsetHi) == 0;
    }
    uint32_t pos = 0;
    io->tell(io, &pos);
    if (s->bufOffsetHi == 0 && pos == s->bufOffsetLo) return true;
    return io->seek(io, hostIoSeekFromStart, static_cast<int32_t>(s->bufOffsetLo)) == 0;
}

}  // namespace

uint16_t fill(LocalStream* s) {
    if (!placeHostAtBuffer(s)) return failFill(s);
    if (s->io->read(s->io, s->buffer, s->bufSize, &s->valid) != 0) return failFill(s);
    // A host may report more bytes than it was asked for; the buffer holds only bufSize,
    // and every later offset is reckoned from valid.
    if (s->valid > s->bufSize) s->valid = s->bufSize;
    s->cur = s->buffer + 1;
    if (s->valid == 0) {
        s->count = 0;
        return endValue;
    }
    s->count = static_cast<int32_t>(s->valid - 1);
    return s->buffer[0];
}

void reposition(LocalStream* s, uint32_t p) {
    const int64_t target = static_cast<int64_t>(p);
    const int64_t start = bufOffset(s);
    if (start <= target && target < start + s->valid) {
        s->count = static_cast<int32_t>(s->bufOffsetLo + s->valid - p);
        s->cur = s->buffer + (p - s->bufOffsetLo);
        return;
    }
    s->valid = 0;
    s->count = 0;
    // The status is not examined here: after a refused seek the next fill finds the host
    // elsewhere, seeks again itself, and reports the end value if that fails too.
    s->io->seek(s->io, hostIoSeekFromStart, static_cast<int32_t>(p));
    setBufOffset(s, static_cast<int32_t>(p));
}

namespace {

uint32_t bufferBytesFromOption() {
    uint32_t value[optionValueBytes / sizeof(uint32_t)] = {};
    uint32_t size = optionValueBytes;
    uint32_t kb = defaultBufferKb;
    if (UTGetGlobalOption(bufferSizeOption, value, &size) == 0) kb = value[0];
    return kb * 1024u;  // no range check: the host sets the size it wants
}

LocalStream* makeReader(HostIo* io, uint32_t bytes) {
    LocalStream* s = static_cast<LocalStream*>(heapAlloc(sizeof(LocalStream)));
    if (s == nullptr) return nullptr;
    memset(s, 0, sizeof *s);
    s->self = s;
    s->buffer = static_cast<uint8_t*>(heapAlloc(bytes));
    if (s->buffer == nullptr) {
        heapFree(s);
        return nullptr;
    }
    memset(s->buffer, 0, bytes);
    s->bufSize = bytes;
    s->io = io;
    return s;
}

}  // namespace

LocalStream* openReader(HostIo* io) { return makeReader(io, bufferBytesFromOption()); }

HostIo* closeReader(LocalStream* stream) {
    HostIo* io = stream->io;
    if (stream->buffer != nullptr) heapFree(stream->buffer);
    heapFree(stream->self);
    return io;
}

}  // namespace iwp
