// The buffered reader, observed through the host's I/O log.
#include <gtest/gtest.h>

#include <numeric>

#include "boundary/filter_proc.h"
#include "input/local_stream.h"
#include "tests/kit/harness.h"
#include "tests/kit/heap_census.h"
#include "tests/kit/linked_filter.h"

using namespace iwp;

using iwphost::IoEvent;
using iwphost::IoOp;
using iwphost::IoOptions;
using iwphost::ioStatusFailed;
using iwphost::ioStatusRefused;
using iwpkit::Harness;
using Log = std::vector<IoEvent>;

namespace {

// Byte i of the file is i mod 251, so that a byte read tells its offset.
std::vector<uint8_t> fileOf(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
    return v;
}
// Offsets 251 apart share a value, but a slip of one 2048-byte buffer still shows: offset 0 reads
// 0 and offset 2048 reads 40.
uint16_t byteAt(uint32_t offset) { return static_cast<uint16_t>(offset % 251); }

// Reads n bytes and checks that they are the file's bytes from `from` on.
void expectBytes(LocalStream* s, uint32_t from, uint32_t n) {
    // ASSERT_EQ leaves this helper at the first wrong byte, so one slip does not give thousands of
    // failures; the calling test itself runs on.
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(readByte(s), byteAt(from + i)) << "offset " << from + i;
}

}  // namespace

TEST(Reader, BufferSizeComesFromOption112) {
    struct Case {
        std::optional<uint32_t> kb;
        uint32_t bytes;
    } cases[] = {
        {std::nullopt, 2048}, {5, 5120}, {1, 1024}, {4194304 + 1, 1024},  // KB x 1024 wraps in 32 bits
    };
    // 4194305 x 1024 is 2^32 + 1024, of which 32 bits keep 1024, so the last case must behave like
    // the 1 KB one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Harness h(fileOf(6000), {.bufferKb = c.kb});
        LocalStream* s = h.stream();
        EXPECT_EQ(s->bufSize, c.bytes);
        EXPECT_EQ(s->count, 0);
        EXPECT_EQ(s->valid, 0u);
        EXPECT_EQ(s->bufOffsetLo, 0u);
        EXPECT_EQ(s->bufOffsetHi, 0);
        EXPECT_EQ(s->cur, nullptr);
        EXPECT_EQ(s->self, s);
        EXPECT_EQ(s->io, h.io().hostIo());
        EXPECT_TRUE(h.io().log().empty()) << "VwLocalUp does no I/O";
        EXPECT_EQ(readByte(s), 0);
        // The fill compares the host's position with the reader's own before it reads; both are 0
        // here, so no seek appears.
        EXPECT_EQ(h.io().log(), (Log{IoEvent::getInfo(24), IoEvent::tell64(0), IoEvent::read(c.bytes, c.bytes)}));
        expectBytes(s, 1, 5999);
        EXPECT_EQ(readByte(s), endValue);
        // The reads that carry data, rounded up, plus the one that finds the end: 3 + 1 for 2048
        // bytes, 2 + 1 for 5120, 6 + 1 for 1024.
        EXPECT_EQ(h.io().countOf(IoOp::read), (6000 + c.bytes - 1) / c.bytes + 1);
    }
}

TEST(Reader, ZeroSizedBufferReadsNothingEver) {
    Harness h(fileOf(100), {.bufferKb = 0});
    LocalStream* s = h.stream();
    // Each call runs a whole fill that asks for 0 bytes, so the end value comes back although the
    // file holds 100, and the offset must not creep forward.
    EXPECT_EQ(readByte(s), endValue);
    EXPECT_EQ(readByte(s), endValue);
    EXPECT_EQ(currentOffset(s), 0u);
    EXPECT_EQ(h.io().log(), (Log{IoEvent::getInfo(24), IoEvent::tell64(0), IoEvent::read(0, 0), IoEvent::getInfo(24),
                                 IoEvent::tell64(0), IoEvent::read(0, 0)}));
}

TEST(Reader, EmptyFileGivesTheEndValueAndAsksAgainEachTime) {
    Harness h({});
    LocalStream* s = h.stream();
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(readByte(s), endValue);
        EXPECT_EQ(currentOffset(s), 0u);
        // An empty read is not remembered as the end of the data: each further call costs one more
        // read.
        EXPECT_EQ(h.io().countOf(IoOp::read), static_cast<size_t>(i));
    }
    EXPECT_EQ(h.io().countOf(IoOp::seek) + h.io().countOf(IoOp::seek64), 0u);
}

TEST(Reader, SequentialReadingFillsBufferAfterBufferWithoutSeeking) {
    struct Case {
        size_t fileSize;
        size_t reads;  // read calls, the last one finding the end
    } cases[] = {{2048, 2}, {10000, 6}, {1, 2}};
    // 10000 bytes take five reads, the fifth short with 1808 bytes, and a sixth that gets nothing.
    // A short read alone does not end the data.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSize);
        Harness h(fileOf(c.fileSize));
        LocalStream* s = h.stream();
        expectBytes(s, 0, static_cast<uint32_t>(c.fileSize));
        EXPECT_EQ(readByte(s), endValue);
        EXPECT_EQ(currentOffset(s), c.fileSize);
        EXPECT_EQ(h.io().countOf(IoOp::read), c.reads);
        EXPECT_EQ(h.io().log().back(), IoEvent::read(2048, 0));
        EXPECT_EQ(h.io().countOf(IoOp::seek) + h.io().countOf(IoOp::seek64), 0u);
    }
}

TEST(Reader, RepositionInsideTheBufferCostsNoIo) {
    Harness h(fileOf(5000));
    LocalStream* s = h.stream();
    expectBytes(s, 0, 10);
    // The ten bytes above caused the fill that loaded offsets 0 to 2047; the mark keeps its
    // entries out of the comparisons.
    size_t mark = h.io().log().size();
    for (uint32_t p : {2047u, 0u, 1000u, 5u}) {
        SCOPED_TRACE(p);
        reposition(s, p);
        EXPECT_EQ(currentOffset(s), p);
        EXPECT_EQ(readByte(s), byteAt(p));
    }
    // Reading the last buffered byte leaves the reader at 2048 with the buffer used up, yet no
    // fill may start until another byte is asked for.
    reposition(s, 2047);
    EXPECT_EQ(readByte(s), byteAt(2047));
    EXPECT_EQ(h.io().logSince(mark), Log{});

    // One past the buffer's last byte lies outside it: seek at once, read on the next byte.
    reposition(s, 2048);
    EXPECT_EQ(h.io().logSince(mark), Log{IoEvent::seek(2048)});
    EXPECT_EQ(currentOffset(s), 2048u);
    EXPECT_EQ(readByte(s), byteAt(2048));
    EXPECT_EQ(h.io().logSince(mark),
              (Log{IoEvent::seek(2048), IoEvent::getInfo(24), IoEvent::tell64(2048), IoEvent::read(2048, 2048)}));
    // Back before the new buffer: outside again.
    reposition(s, 2047);
    EXPECT_EQ(h.io().log().back(), IoEvent::seek(2047));
    EXPECT_EQ(readByte(s), byteAt(2047));
}

TEST(Reader, FillUsesThe64BitOperationsOnlyWhenTheHostOffersThem) {
    // The 64-bit operations can be missing in two ways: the host does not have them, or its answer
    // to info 24 is status 1. Both must lead to the 32-bit calls.
    struct Case {
        IoOptions io;
        bool wide;
    } cases[] = {
        {{}, true},
        {{.with64BitOps = false}, false},
        {{.info24Status = 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wide);
        Harness h(fileOf(5000), {.io = c.io});
        LocalStream* s = h.stream();
        int32_t info = c.io.info24Status;
        auto tell = [&](uint32_t p) { return c.wide ? IoEvent::tell64(p) : IoEvent::tell(p); };
        auto seek = [&](uint32_t p) { return c.wide ? IoEvent::seek64(p) : IoEvent::seek(static_cast<int32_t>(p)); };

        expectBytes(s, 0, 2049);  // two fills in sequence
        size_t mark = h.io().log().size();
        reposition(s, 4200);  // outside the buffer: always the 32-bit seek
        expectBytes(s, 4200, 800);
        // Someone else moved the host: the next fill must seek back to where the buffer ends.
        HostIo* io = h.io().hostIo();
        io->seek(io, 0, 7);
        // The host reports 7 where the reader expects 5000. Without the seek back, this call would
        // deliver byte 7 instead of the end value.
        EXPECT_EQ(readByte(s), endValue);
        EXPECT_EQ(h.io().logSince(mark),
                  (Log{IoEvent::seek(4200), IoEvent::getInfo(24, info), tell(4200), IoEvent::read(2048, 800),
                       IoEvent::seek(7), IoEvent::getInfo(24, info), tell(7), seek(5000), IoEvent::read(2048, 0)}));
        EXPECT_EQ(h.io().log()[0], IoEvent::getInfo(24, info));
        EXPECT_EQ(h.io().log()[1], tell(0));
        size_t wideOps = h.io().countOf(IoOp::seek64) + h.io().countOf(IoOp::tell64);
        EXPECT_EQ(wideOps > 0, c.wide);
    }
}

TEST(Reader, FailedReadGivesTheEndValueUntilTheHostReadsAgain) {
    Harness h(fileOf(5000), {.io = {.failingReads = {2, 3}}});
    LocalStream* s = h.stream();
    expectBytes(s, 0, 2048);
    // Reads are numbered from 1, so these two calls meet reads 2 and 3. A failure must keep the
    // offset at 2048 and leave nothing valid, so that the next call tries the same place again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(readByte(s), endValue);
        EXPECT_EQ(currentOffset(s), 2048u);
        EXPECT_EQ(s->valid, 0u);
    }
    expectBytes(s, 2048, 100);
    EXPECT_EQ(h.io().countOf(IoOp::read), 4u);
    // Entries 0 to 2 belong to the first fill, 3 and 4 are the next fill's query and tell, and 5
    // is the first failed read.
    EXPECT_EQ(h.io().log()[5], IoEvent::read(2048, 0, ioStatusFailed));
}

TEST(Reader, FailedSeekIsRetriedByTheNextFill) {
    // Seek 1 is the reposition's own, whose status is not looked at; seek 2 is the
    // fill's retry, which fails and gives the end value; seek 3 succeeds.
    Harness h(fileOf(5000), {.io = {.failingSeeks = {1, 2}}});
    LocalStream* s = h.stream();
    expectBytes(s, 0, 1);
    size_t mark = h.io().log().size();
    reposition(s, 3000);
    // The failed seek left the host at 2048, where the first fill ended. Reading there would give
    // bytes of the wrong offset, so the fill stops before its read and keeps 3000 as the target.
    EXPECT_EQ(readByte(s), endValue);
    EXPECT_EQ(currentOffset(s), 3000u);
    expectBytes(s, 3000, 10);
    EXPECT_EQ(h.io().logSince(mark),
              (Log{IoEvent::seek(3000, ioStatusFailed), IoEvent::getInfo(24), IoEvent::tell64(2048),
                   IoEvent::seek64(3000, ioStatusFailed), IoEvent::getInfo(24), IoEvent::tell64(2048),
                   IoEvent::seek64(3000), IoEvent::read(2048, 2000)}));
}

TEST(Reader, NegativeOffsetsReadAsTheEndOfTheData) {
    // Block -1 starts at offset -1024; the host refuses it, or finds nothing there.
    struct Case {
        IoOptions io;
        Log afterReposition;
    } cases[] = {
        {{},
         {IoEvent::seek(-1024, ioStatusRefused), IoEvent::getInfo(24), IoEvent::tell64(2048),
          IoEvent::seek64(-1024, ioStatusRefused)}},
        {{.with64BitOps = false},
         {IoEvent::seek(-1024, ioStatusRefused), IoEvent::getInfo(24), IoEvent::tell(2048),
          IoEvent::seek(-1024, ioStatusRefused)}},
        {{.refuseNegativeOffsets = false},
         {IoEvent::seek(-1024), IoEvent::getInfo(24), IoEvent::tell64(-1024), IoEvent::read(2048, 0)}},
    };
    // The first two hosts refuse the reposition's seek and the fill's as well, so no read follows.
    // The third accepts the offset, so its fill goes on to a read that gets 0 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.afterReposition));
        Harness h(fileOf(5000), {.io = c.io});
        LocalStream* s = h.stream();
        expectBytes(s, 0, 1);
        size_t mark = h.io().log().size();
        // As an unsigned value this is 0xFFFFFC00. Without the sign extension a 64-bit seek would
        // aim just below 4 GB instead of at -1024.
        reposition(s, static_cast<uint32_t>(-1024));
        EXPECT_EQ(s->bufOffsetHi, -1) << "the offset is sign-extended";
        EXPECT_EQ(readByte(s), endValue);
        EXPECT_EQ(h.io().logSince(mark), c.afterReposition);
    }
}

TEST(Reader, BufferLargerThanTheDocumentReadsTheHeaderOnceAndServesTheRest) {
    Harness h(fileOf(3000), {.bufferKb = 8});
    LocalStream* s = h.stream();
    // A fresh reader holds no data, so even this first reposition goes to the host. The fill then
    // starts at 256 itself and gets 3000 - 256 = 2744 of the 8192 bytes it asks for.
    reposition(s, 256);
    expectBytes(s, 256, 20);
    EXPECT_EQ(h.io().log(),
              (Log{IoEvent::seek(256), IoEvent::getInfo(24), IoEvent::tell64(256), IoEvent::read(8192, 2744)}));
    for (uint32_t p : {1022u, 2999u, 256u, 1800u, 300u}) {
        reposition(s, p);
        expectBytes(s, p, 1);
    }
    EXPECT_EQ(h.io().log().size(), 4u) << "repositions inside the data cost nothing";
    reposition(s, 2999);
    expectBytes(s, 2999, 1);
    // Offset 3000 would still fit in an 8192-byte buffer that starts at 256, so it is the end of
    // the loaded data, not the buffer's size, that must cause this fill.
    EXPECT_EQ(readByte(s), endValue);
    EXPECT_EQ(h.io().logSince(4), (Log{IoEvent::getInfo(24), IoEvent::tell64(3000), IoEvent::read(8192, 0)}));
}

TEST(Reader, UnreadGivesTheSameByteAgain) {
    Harness h(fileOf(3000));
    LocalStream* s = h.stream();
    expectBytes(s, 0, 2047);
    EXPECT_EQ(readByte(s), byteAt(2047));  // the buffer's last byte
    unreadByte(s);
    EXPECT_EQ(currentOffset(s), 2047u);
    EXPECT_EQ(readByte(s), byteAt(2047));
    EXPECT_EQ(readByte(s), byteAt(2048));  // the next fill
    // The byte given back is the first one of the second buffer, so the step back ends exactly at
    // that buffer's start.
    unreadByte(s);
    EXPECT_EQ(readByte(s), byteAt(2048));
}

TEST(Reader, StreamTellStoresTheCurrentOffsetWithoutIo) {
    Harness h(fileOf(3000));
    const iwphost::FilterApi& api = iwpkit::linkedFilter();
    FilterProc* proc = h.proc();
    LocalStream* s = h.stream();
    // No step of this test leads to 12345, so the 0 expected below must have been stored by
    // streamTell.
    proc->save.resumeOffset = 12345;
    EXPECT_EQ(api.streamTell(s, proc), 0);
    EXPECT_EQ(proc->save.resumeOffset, 0) << "a fresh reader stands at 0";
    EXPECT_TRUE(h.io().log().empty());
    expectBytes(s, 0, 3);
    api.streamTell(s, proc);
    EXPECT_EQ(proc->save.resumeOffset, 3);
    size_t logged = h.io().log().size();
    // 2900 lies outside the loaded 0 to 2047 and no byte is read after the seek, so streamTell
    // must report a place whose data is not loaded yet.
    reposition(s, 2900);
    api.streamTell(s, proc);
    EXPECT_EQ(proc->save.resumeOffset, 2900);
    EXPECT_EQ(h.io().log().size(), logged + 1) << "only the reposition's seek";
}

TEST(Reader, LocalDownHandsTheHostIoBackUntouched) {
    const iwphost::FilterApi& api = iwpkit::linkedFilter();
    auto io = iwphost::memoryHostIo(fileOf(10));
    FilterProc* proc = api.allocProc();
    ASSERT_NE(proc, nullptr);
    // Counted after allocProc, so the proc is part of the base and the two further blocks are
    // localUp's own.
    long blocks = iwpkit::filterBlocksInUse();
    LocalStream* s = nullptr;
    api.localUp(io->hostIo(), &s, proc);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(iwpkit::filterBlocksInUse(), blocks + 2) << "the record and its buffer";
    expectBytes(s, 0, 2);
    size_t logged = io->log().size();
    HostIo* back = nullptr;
    api.localDown(s, &back);
    EXPECT_EQ(back, io->hostIo());
    // The fill took all 10 bytes from the host though the test used 2; localDown does not seek the
    // host back to the reader's offset.
    EXPECT_EQ(io->log().size(), logged);
    EXPECT_EQ(iwpkit::filterBlocksInUse(), blocks);
    api.freeProc(proc);
}

TEST(Reader, LocalUpOutOfMemoryGivesNoReaderLeavesNothingAndStillResets) {
    const iwphost::FilterApi& api = iwpkit::linkedFilter();
    auto io = iwphost::memoryHostIo(fileOf(10));
    for (int failing : {0, 1}) {  // the record, then the buffer
        SCOPED_TRACE(failing);
        // Each pass takes a new proc, so that a reset made in the first pass cannot satisfy the
        // checks of the second.
        FilterProc* proc = api.allocProc();
        ASSERT_NE(proc, nullptr);
        LocalStream* s = reinterpret_cast<LocalStream*>(proc);  // anything but null
        long inUse = iwpkit::filterBlocksInUse();
        // Set after allocProc, so that the failure falls on localUp's own allocations, and taken
        // back right after the call.
        iwpkit::failAllocation(failing);
        api.localUp(io->hostIo(), &s, proc);
        iwpkit::failAllocation(-1);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(iwpkit::filterBlocksInUse(), inUse) << "the record was not released";
        EXPECT_EQ(proc->hostRoutines[0], reinterpret_cast<HostRoutine>(&SODummy));
        EXPECT_EQ(proc->hostRoutines[149], reinterpret_cast<HostRoutine>(&SODummy));
        api.freeProc(proc);
    }
}
