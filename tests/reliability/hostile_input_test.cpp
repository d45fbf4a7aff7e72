// Files and hosts that once made the filter read without bound, read past its buffer or
// index outside its arrays. Costs are measured as the host sees them, in bytes read.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>

#include "boundary/filter_proc.h"
#include "input/local_stream.h"
#include "tests/kit/harness.h"
#include "tests/kit/linked_filter.h"

using namespace iwp;

using namespace iwpkit;

namespace {

constexpr uint32_t kb = 1024;

uint64_t bytesRead(const std::vector<IoEvent>& log) {
    uint64_t n = 0;
    for (const IoEvent& e : log)
        if (e.op == iwphost::IoOp::read) n += e.bytesRead;
    return n;
}

void putWord(std::vector<uint8_t>& f, size_t at, uint16_t w) {
    f[at] = static_cast<uint8_t>(w);
    f[at + 1] = static_cast<uint8_t>(w >> 8);
}

// `paragraphs` paragraphs, each with a decimal tab near the end of the content of a late
// block whose text goes on, by its link, in an earlier block that begins with the
// paragraph end; then `tail` bytes without a paragraph end. The look-ahead of every
// paragraph used to read on through the whole tail.
std::vector<uint8_t> lookAheadFile(int paragraphs, size_t tail) {
    std::vector<int> early;
    for (int b = 1; static_cast<int>(early.size()) < paragraphs; ++b)
        if ((b & 0xFF) != 31 && (b & 0xFF) != 131) early.push_back(b);
    const int late0 = early.back() + 1;
    std::vector<uint8_t> f(static_cast<size_t>(late0 + paragraphs) * kb, 'y');
    for (int i = 0; i < paragraphs; ++i) {
        const size_t e = static_cast<size_t>(early[static_cast<size_t>(i)]) * kb;
        const size_t l = static_cast<size_t>(late0 + i) * kb;
        f[l + 1000] = 133;
        putWord(f, l + 1022, static_cast<uint16_t>(early[static_cast<size_t>(i)]));
        f[e] = 31;
        std::fill(f.begin() + static_cast<std::ptrdiff_t>(e + 1), f.begin() + static_cast<std::ptrdiff_t>(e + 1022),
                  'z');
        putWord(f, e + 1022, i + 1 < paragraphs ? static_cast<uint16_t>(late0 + i + 1) : 0xFFFF);
    }
    const size_t last = static_cast<size_t>(early.back()) * kb;
    std::memcpy(&f[last + 10], "\x1f\xff\x00\xff", 4);
    std::fill(f.begin(), f.begin() + kb, 0);
    putWord(f, 256, 1);
    putWord(f, 260, static_cast<uint16_t>(late0));
    putWord(f, 266, 0xFFFF);
    f.insert(f.end(), tail, 'w');
    return f;
}

// `listings` listings of one two-block stream whose marker and table lie in its first
// block, so that its last block holds no 0x1F; then `tail` bytes without one.
std::vector<uint8_t> tableSearchFile(int listings, size_t tail) {
    std::vector<uint8_t> f(3 * kb, 'q');
    std::fill(f.begin(), f.begin() + kb, 0);
    putWord(f, 256, static_cast<uint16_t>(listings));
    putWord(f, 260, 1);
    putWord(f, 262, listings >= 2 ? 1 : 0);
    size_t at = 266;
    for (int k = 2; k < listings; ++k, at += 2) putWord(f, at, 1);
    putWord(f, at, 0xFFFF);
    std::memcpy(&f[kb],
                "abc\x83"
                "de\x1f\xff\x05\xff",
                10);
    putWord(f, kb + 1022, 2);
    putWord(f, 2 * kb + 1022, 0xFFFF);
    f.insert(f.end(), tail, 'w');
    return f;
}

}  // namespace

// The look-ahead stops where the paragraph's text leaves the file's order, one block
// after the jump: the cost no longer grows with paragraphs times the tail.
TEST(HostileInput, DecimalTabLookAheadCostStaysProportionalToTheFile) {
    const std::vector<uint8_t> file = lookAheadFile(40, 256 * kb);
    Conversion c = convert(file, {.bufferKb = 1, .announceSection = false});
    EXPECT_LT(bytesRead(c.io), 4 * file.size());
    EXPECT_EQ(c.calls.back(), iwphost::HostCall::emitBreak(2));
    EXPECT_EQ(std::count(c.calls.begin(), c.calls.end(), iwphost::HostCall::emitBreak(1)), 40);
}

// Across a block end whose link names the next block in the file, the paragraph's text
// goes on there, and so does the look-ahead: the decimal tab after the block end is
// marked as before.
TEST(HostileInput, DecimalTabLookAheadReadsOnThroughBlocksInFileOrder) {
    std::vector<uint8_t> text = {134, '1', ' ', 130, ' ', 130, ' ', 130, 131};
    text.resize(1021, 0);
    text.push_back(133);
    text.insert(text.end(), {130, 133, 'A', 131});
    DocumentBuilder doc;
    doc.stream().blocks({1, 2}).bytes(text);
    Conversion c = convert(doc, {.announceSection = false});
    const std::string marked = "SOEmitTabStop 4 46 32 576\nSOEmitTabStop 1 0 32 864\nSOEmitTabStop 4 46 32 1152\n";
    EXPECT_NE(c.trace().find(marked), std::string::npos) << c.trace();
}

// A stream whose last block holds no 0x1F is searched for its table in two blocks at
// most, at every stream start and at every resumption.
TEST(HostileInput, RunTableSearchReadsTwoBlocksAtMost) {
    const std::vector<uint8_t> many = tableSearchFile(60, 256 * kb);
    Conversion c = convert(many, {.announceSection = false});
    EXPECT_LT(bytesRead(c.io), 2 * many.size());
    std::string text;
    for (int k = 0; k < 60; ++k) text += "abcde";
    EXPECT_EQ(c.text(), text);

    Harness h(tableSearchFile(1, 256 * kb), {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
    h.session().open();
    h.session().read();
    const SaveArea saved = h.session().save();
    const size_t mark = h.io().log().size();
    for (int k = 0; k < 20; ++k) h.session().resume(saved);
    EXPECT_LE(bytesRead(h.io().logSince(mark)), 20 * 8 * kb);
}

namespace {

// A host whose reads misbehave: either each one reports `extra` bytes more than it was
// asked for, or none ever reports the end (the file is followed by endless 'w' bytes).
struct OddHost {
    HostIo io{};
    std::vector<uint8_t> bytes;
    int64_t position = 0;
    uint32_t extra = 0;
    bool endless = false;
    uint8_t filler = 'w';  // what an endless host gives past the end of its data

    static OddHost& of(HostIo* io) { return *reinterpret_cast<OddHost*>(io); }
    static int32_t IWP_CDECL read(HostIo* io, void* buffer, uint32_t count, uint32_t* got) {
        OddHost& h = of(io);
        auto* out = static_cast<uint8_t*>(buffer);
        uint32_t k = 0;
        for (; k < count && h.position + k < 0; ++k) out[k] = h.filler;
        for (; k < count && static_cast<uint64_t>(h.position + k) < h.bytes.size(); ++k)
            out[k] = h.bytes[static_cast<size_t>(h.position + k)];
        std::fill(out + k, out + count, h.filler);
        uint32_t n = count;
        if (!h.endless && h.position >= 0)
            n = static_cast<uint32_t>(
                std::min<int64_t>(count, std::max<int64_t>(0, static_cast<int64_t>(h.bytes.size()) - h.position)));
        h.position += n;
        *got = n + h.extra;
        return 0;
    }
    static int32_t IWP_CDECL seek(HostIo* io, uint32_t, int32_t offset) {
        of(io).position = offset;
        return 0;
    }
    static int32_t IWP_CDECL tell(HostIo* io, uint32_t* position) {
        *position = static_cast<uint32_t>(of(io).position);
        return 0;
    }
    static int32_t IWP_CDECL getInfo(HostIo*, uint32_t, void*) { return 3; }

    OddHost() {
        io.read = &read;
        io.seek = &seek;
        io.tell = &tell;
        io.getInfo = &getInfo;
    }
};
static_assert(offsetof(OddHost, io) == 0);

}  // namespace

// However many bytes the host says it read, the reader hands out no more than its
// buffer holds.
TEST(HostileInput, ReadReportingMoreThanAskedIsClampedToTheBuffer) {
    ScopedBufferOption option(1);
    OddHost host;
    host.bytes.assign(4 * kb, 'a');
    host.extra = 5000;
    FilterProc* proc = VwAllocProc();
    LocalStream* s = nullptr;
    VwLocalUp(&host.io, &s, proc);
    ASSERT_NE(s, nullptr);
    for (int k = 0; k < 3000; ++k) {
        ASSERT_EQ(readByte(s), 'a') << k;
        ASSERT_LE(s->valid, s->bufSize);
    }
    EXPECT_EQ(currentOffset(s), 3000u);
    HostIo* back = nullptr;
    VwLocalDown(s, &back);
    VwFreeProc(proc);
}

// A host whose reads never report the end: the document still opens and converts.
TEST(HostileInput, HostThatNeverReportsTheEndStillConverts) {
    ScopedBufferOption option(std::nullopt);
    OddHost host;
    host.bytes = tableSearchFile(1, 0);
    host.endless = true;
    RecordingHost recorder;
    auto run = iwphost::runConversion(linkedFilter(), &host.io, recorder, {.maxReads = 10});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(iwphost::textOf(recorder.calls()), "abcde");
    EXPECT_EQ(recorder.calls().back(), iwphost::HostCall::emitBreak(2));
}

// Past the end of the data an endless host gives zeros: every link word reads 0, so
// the text would go on in file order for ever. A decimal tab's look-ahead stops after
// as many block ends as links can name, and the stream ends where the reader's signed
// 32-bit offsets end, after 2 GB.
TEST(HostileInput, DecimalTabLookAheadEndsOnAHostThatNeverReportsTheEnd) {
#if defined(IWP_UNDER_SANITIZER)
    GTEST_SKIP() << "reads 2 GB of zeros, which takes minutes under a sanitizer; the plain builds run it";
#endif
    ScopedBufferOption option(std::nullopt);
    DocumentBuilder doc;
    doc.stream().blocks({1}).text("A").bytes({133}).text("B").withoutEndMarker();
    OddHost host;
    host.bytes = doc.build();
    host.endless = true;
    host.filler = 0;
    RecordingHost recorder;
    auto run = iwphost::runConversion(linkedFilter(), &host.io, recorder, {.maxReads = 10});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(iwphost::textOf(recorder.calls()).substr(0, 2), "AB");
    EXPECT_EQ(recorder.calls().back(), iwphost::HostCall::emitBreak(2));
}

// VwSetData followed by VwStreamRead without VwStreamSeek: run indexes that name no
// window are never used as indexes, and the conversion ends.
TEST(HostileInput, RestoredRunIndexesOutsideTheWindowsAreNotUsedWithoutASeek) {
    struct Case {
        int8_t runIndex;
        int8_t runStackTop;
    } cases[] = {{127, 0}, {100, -1}, {99, 127}, {0, 20}, {50, 19}};
    DocumentBuilder doc;
    doc.stream().text("AB").bytes({131}).text("CD").bytes({131}).text("EF").runs(1, {{1, 4}, {2, 0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.runIndex) << " " << int(c.runStackTop));
        Harness h(doc.build(), {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
        h.session().open();
        h.session().read();
        SaveArea saved = h.session().save();
        saved[offsetof(ProcSaveData, runIndex)] = static_cast<uint8_t>(c.runIndex);
        saved[offsetof(ProcSaveData, runStackTop)] = static_cast<uint8_t>(c.runStackTop);
        saved[offsetof(ProcSaveData, runRemaining)] = 0xFF;  // -1: the next byte asks for a run
        saved[offsetof(ProcSaveData, runRemaining) + 1] = 0xFF;
        VwSetData(saved.data(), h.proc());
        ASSERT_TRUE(h.session().readToEnd(10));
        EXPECT_LT(h.proc()->save.runIndex, runPairsPerWindow);
        EXPECT_LT(h.proc()->save.runStackTop, maxRecordedWindows);
        EXPECT_EQ(iwphost::textOf(h.host().calls()), "ABCDEF");
    }
}
