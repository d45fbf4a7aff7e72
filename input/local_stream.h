// The buffered reader over the host's I/O object: the filter's only way to the file.
// Bytes are handed out one at a time from a buffer; the buffer is refilled only when it
// is spent, and moving to an offset inside it costs no I/O.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "boundary/filter_proc.h"

struct LocalStream {
    int32_t count;         // bytes of the buffer not yet handed out (-1 for a moment when spent)
    uint32_t valid;        // bytes the last fill placed in the buffer
    uint32_t bufOffsetLo;  // file offset of the buffer's first byte, low half
    int32_t bufOffsetHi;   // ... and high half, together a signed 64-bit offset
    uint8_t* cur;          // next byte to hand out
    HostIo* io;            // borrowed from the host
    LocalStream* self;     // the record's own allocation
    uint8_t* buffer;       // bufSize bytes, owned by the record
    uint32_t bufSize;
    uint32_t reserved;
};
static_assert(offsetof(LocalStream, count) == 0);
static_assert(offsetof(LocalStream, valid) == 4);
static_assert(offsetof(LocalStream, bufOffsetLo) == 8);
static_assert(offsetof(LocalStream, bufOffsetHi) == 12);
static_assert(offsetof(LocalStream, cur) == 16);
static_assert(offsetof(LocalStream, io) == 16 + sizeof(void*));
static_assert(offsetof(LocalStream, self) == 16 + 2 * sizeof(void*));
static_assert(offsetof(LocalStream, buffer) == 16 + 3 * sizeof(void*));
static_assert(offsetof(LocalStream, bufSize) == 16 + 4 * sizeof(void*));
static_assert(offsetof(LocalStream, reserved) == 20 + 4 * sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(LocalStream) == 40);
static_assert(sizeof(void*) != 8 || sizeof(LocalStream) == 56);

namespace iwp {
// The end value: handed out in place of a byte, and of a word read from bytes, when the
// data has ended or a seek or read failed. It lies outside 0..255, so no byte is taken
// for it; the readers of words and links state where its value matters to them.
enum : uint16_t { endValue = 0xFFFF };

enum : uint32_t {
    bufferSizeOption = 112,  // host global option: read buffer size in KB
    defaultBufferKb = 2,     // used when the host cannot give the option
    optionValueBytes = 16,   // value buffer handed to UTGetGlobalOption
};

// Reloads the buffer from the offset that follows it and returns its first byte, or the
// end value after the end of the data or a failed seek or read.
uint16_t fill(LocalStream* s);

// The next byte 0..255, or the end value. The common case is a decrement, a test and a
// load; only a spent buffer calls out.
inline uint16_t readByte(LocalStream* s) {
    if (--s->count < 0) return fill(s);
    return *s->cur++;
}

// Takes back the byte just read; only valid right after a readByte that gave a byte.
inline void unreadByte(LocalStream* s) {
    s->count += 1;
    s->cur -= 1;
}

// The file offset of the byte that the next readByte returns (low 32 bits).
inline uint32_t currentOffset(const LocalStream* s) {
    return s->bufOffsetLo + s->valid - static_cast<uint32_t>(s->count);
}

// Makes the file offset p (as the caller computed it, possibly negative) current. Inside
// the buffer this is pointer arithmetic; elsewhere it seeks and leaves the buffer spent.
void reposition(LocalStream* s, uint32_t p);

// A reader over the host's I/O object with a buffer of the size the host's option asks
// for, or null when the heap refuses either allocation.
LocalStream* openReader(HostIo* io);

// Frees the reader and its buffer and gives back the I/O object it was made over.
HostIo* closeReader(LocalStream* stream);

}  // namespace iwp
