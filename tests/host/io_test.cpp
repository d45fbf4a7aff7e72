// The logged HostIo objects, driven through their slots the way the filter calls them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "host/io.h"

using namespace iwphost;

namespace {

// The tests call the function slots of a HostIo directly and then compare results, positions and
// the log of events. The data counts upwards, so a byte's value gives its offset, modulo 256.
// Options passed at creation inject failures by call number or leave out slots, and the last test
// runs the same calls on a file and on memory to show that both log alike.
std::vector<uint8_t> countingBytes(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{0});
    return v;
}

uint32_t readInto(HostIo* io, std::vector<uint8_t>& out, uint32_t count, int32_t* status = nullptr) {
    // The 0xEE fill and the 0xDEAD count are marks: a value that the read slot never wrote stands
    // out in a failed comparison.
    out.assign(count, 0xEE);
    uint32_t got = 0xDEAD;
    int32_t s = io->read(io, out.data(), count, &got);
    if (status != nullptr) *status = s;
    return got;
}

}  // namespace

TEST(LoggedHostIo, ReadsOnFromThePositionUntilTheDataEnds) {
    auto io = memoryHostIo(countingBytes(10));
    HostIo* h = io->hostIo();
    std::vector<uint8_t> buf;
    EXPECT_EQ(readInto(h, buf, 4), 4u);
    EXPECT_EQ(buf, (std::vector<uint8_t>{0, 1, 2, 3}));
    // Only 6 of the 10 bytes are left. The log keeps both the count asked for and the count
    // delivered.
    EXPECT_EQ(readInto(h, buf, 8), 6u);
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(buf[5], 9);
    EXPECT_EQ(readInto(h, buf, 8), 0u);
    EXPECT_EQ(io->log(), (std::vector<IoEvent>{IoEvent::read(4, 4), IoEvent::read(8, 6), IoEvent::read(8, 0)}));
    // A slot is handed just the HostIo pointer; fromHostIo leads from it back to the owning
    // object.
    EXPECT_EQ(LoggedHostIo::fromHostIo(h), io.get());
}

TEST(LoggedHostIo, SeeksByOriginAndRefusesNegativeOffsetsUnlessAllowed) {
    auto io = memoryHostIo(countingBytes(100));
    HostIo* h = io->hostIo();
    uint32_t pos = 0;
    EXPECT_EQ(h->seek(h, 0, 40), 0);
    // Origin 0 counts from the start, 1 from the current position and 2 from the end: 40, then 40
    // - 10 = 30, then 100 - 1 = 99.
    EXPECT_EQ(h->seek(h, 1, -10), 0);
    h->tell(h, &pos);
    EXPECT_EQ(pos, 30u);
    EXPECT_EQ(h->seek(h, 2, -1), 0);
    EXPECT_EQ(io->position(), 99);
    EXPECT_EQ(h->seek(h, 0, -1024), ioStatusRefused);
    EXPECT_EQ(io->position(), 99) << "a refused seek must not move";
    EXPECT_EQ(h->seek(h, 7, 0), ioStatusUnsupported);

    // Options can be changed on a live object and apply from the next call. The position may then
    // be negative, and a read there succeeds with 0 bytes.
    io->options().refuseNegativeOffsets = false;
    EXPECT_EQ(h->seek(h, 0, -1024), 0);
    EXPECT_EQ(io->position(), -1024);
    std::vector<uint8_t> buf;
    int32_t status = -1;
    EXPECT_EQ(readInto(h, buf, 16, &status), 0u) << "nothing lies before the start";
    EXPECT_EQ(status, 0);
}

TEST(LoggedHostIo, InjectedFailuresHitOnlyTheChosenCalls) {
    // Calls are numbered from 1, with reads and seeks counted apart, so the second of each fails
    // and the third works again.
    auto io = memoryHostIo(countingBytes(10), {.failingReads = {2}, .failingSeeks = {2}});
    HostIo* h = io->hostIo();
    std::vector<uint8_t> buf;
    int32_t status = 0;
    readInto(h, buf, 3);
    EXPECT_EQ(readInto(h, buf, 3, &status), 0u);
    EXPECT_EQ(status, ioStatusFailed);
    EXPECT_EQ(readInto(h, buf, 3, &status), 3u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(buf[0], 3) << "a failed read leaves the position alone";

    // seek and seek64 count together: the second positioning call fails.
    EXPECT_EQ(h->seek(h, 0, 1), 0);
    EXPECT_EQ(h->seek64(h, 0, 2, 0), ioStatusFailed);
    EXPECT_EQ(io->position(), 1);
    EXPECT_EQ(h->seek64(h, 0, 2, 0), 0);
    EXPECT_EQ(io->position(), 2);
}

TEST(LoggedHostIo, TellsBothWidthsAndAnswersInformationId24) {
    auto io = memoryHostIo(countingBytes(4));
    HostIo* h = io->hostIo();
    ASSERT_NE(h->seek64, nullptr);
    ASSERT_NE(h->tell64, nullptr);
    // seek64 takes the low 32 bits before the high ones: 5 and 1 make 4294967301.
    EXPECT_EQ(h->seek64(h, 0, 5, 1), 0);
    uint32_t pos32 = 0;
    int64_t pos64 = 0;
    h->tell(h, &pos32);
    h->tell64(h, &pos64);
    EXPECT_EQ(pos32, 5u) << "tell writes the low 32 bits";
    EXPECT_EQ(pos64, (int64_t{1} << 32) + 5);
    EXPECT_EQ(h->getInfo(h, 24, nullptr), 0);
    EXPECT_EQ(h->getInfo(h, 25, nullptr), ioStatusUnsupported);
    EXPECT_EQ(io->log(), (std::vector<IoEvent>{IoEvent::seek64((int64_t{1} << 32) + 5), IoEvent::tell(5),
                                               IoEvent::tell64((int64_t{1} << 32) + 5), IoEvent::getInfo(24),
                                               IoEvent::getInfo(25, ioStatusUnsupported)}));

    // Without the 64-bit operations both slots are null, so a caller has to test them before use.
    // The status chosen for id 24 comes back unchanged.
    auto narrow = memoryHostIo({}, {.with64BitOps = false, .info24Status = 9});
    EXPECT_EQ(narrow->hostIo()->seek64, nullptr);
    EXPECT_EQ(narrow->hostIo()->tell64, nullptr);
    EXPECT_EQ(narrow->hostIo()->getInfo(narrow->hostIo(), 24, nullptr), 9);
}

TEST(LoggedHostIo, FileBackedObjectBehavesAndLogsLikeTheMemoryOne) {
    // The process id in the name keeps test runs at the same time from sharing a file.
    auto path = std::filesystem::temp_directory_path() / ("iwphost_io_" + std::to_string(::getpid()));
    std::vector<uint8_t> data = countingBytes(300);
    {
        // The inner scope closes the stream, which puts all bytes on disk before the file is
        // opened for reading.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    auto file = fileHostIo(path, {.failingReads = {3}});
    ASSERT_TRUE(file) << file.error().message;
    auto memory = memoryHostIo(data, {.failingReads = {3}});
    for (LoggedHostIo* io : {file->get(), memory.get()}) {
        HostIo* h = io->hostIo();
        std::vector<uint8_t> buf;
        h->seek(h, 0, 290);
        readInto(h, buf, 4);
        EXPECT_EQ(buf, (std::vector<uint8_t>{290 % 256, 291 % 256, 292 % 256, 293 % 256}));
        // After 290 to 293, this read asks for 100 bytes and gets the last 6; the next is the
        // third read, which fails by injection.
        readInto(h, buf, 100);
        readInto(h, buf, 100);
        uint32_t pos = 0;
        h->tell(h, &pos);
    }
    EXPECT_EQ((*file)->log(), memory->log());
    file->reset();  // closes the file: Windows removes no file that is still open
    std::filesystem::remove(path);

    // The file was just removed, so opening it must fail with a message that names the path.
    auto missing = fileHostIo(path);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find(path.string()), std::string::npos) << missing.error().message;
}
