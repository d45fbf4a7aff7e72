// Reading one input for every step: a mapped file, the HostIo over it, and the
// description's reads of a document whose chains are scattered over the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

#include "formats/document_info.h"
#include "host/filter_session.h"
#include "host/io.h"
#include "host/linked_filter.h"
#include "host/trace_text_writer.h"
#include "tests/kit/document_builder.h"

using namespace iwphost;
using iwpkit::DocumentBuilder;
namespace fs = std::filesystem;

namespace {

constexpr size_t pageBytes = 4096;

// A file in the test's temporary folder, open for reading, removed at the end.
struct TempFile {
    fs::path path;
    int fd = -1;
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        path = fs::temp_directory_path() /
               ("mapped_input_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        fs::remove(path);
    }
    void cutTo(size_t size) const { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0); }
    static inline int counter = 0;
};

std::vector<uint8_t> countingBytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = static_cast<uint8_t>(k * 7 + k / 251);
    return v;
}

// Streams whose chains take turns through the file's blocks: stream k holds blocks
// k+1, k+1+count, k+1+2*count, ... so every chain jumps on every block.
std::vector<uint8_t> scatteredDocument(int16_t streams, int16_t blocksEach) {
    DocumentBuilder doc;
    for (int16_t s = 0; s < streams; ++s) {
        std::vector<int16_t> chain;
        for (int16_t b = 0; b < blocksEach; ++b) chain.push_back(static_cast<int16_t>(1 + s + b * streams));
        doc.stream().blocks(chain).padTextTo(static_cast<size_t>(blocksEach) * 1022 - 40, 'a' + s % 26);
    }
    return doc.build();
}

std::string textOf(HostIo* io) {
    std::ostringstream out;
    TraceTextWriter writer(out);
    auto run = runConversion(linkedFilterApi(), io, writer);
    EXPECT_TRUE(run) << run.error().message;
    return out.str();
}

}  // namespace

TEST(MappedFile, CopiesWhatTheFileHoldsAndNothingPastItsEnd) {
    const std::vector<uint8_t> bytes = countingBytes(3 * pageBytes + 100);
    TempFile file(bytes);
    auto map = MappedFile::map(file.fd, bytes.size());
    ASSERT_TRUE(map);
    struct Case {
        uint64_t at;
        size_t asked;
        int64_t got;
    } cases[] = {
        {0, 10, 10},
        {pageBytes - 3, 6, 6} /* across a page */,
        {bytes.size() - 4, 10, 4},
        {bytes.size(), 10, 0},
        {bytes.size() + 5000, 10, 0},
        {0, bytes.size() + 10, static_cast<int64_t>(bytes.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        std::vector<uint8_t> out(c.asked, 0xEE);
        ASSERT_EQ(map->copyOut(c.at, out), c.got);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.got, bytes.begin() + static_cast<std::ptrdiff_t>(c.at)));
    }
    EXPECT_FALSE(MappedFile::map(file.fd, 0)) << "an empty file has nothing to map";
}

// The file's pages leave the process's memory as the copies go on, so that a conversion
// of a large file holds about as much as one of a small file; the bytes stay right.
uint64_t residentFileKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssFile:", 0) == 0) return std::stoull(line.substr(8));
    return 0;
}

TEST(MappedFile, CopiedPagesDoNotStayInTheProcess) {
    const std::vector<uint8_t> bytes = countingBytes(48u << 20);
    TempFile file(bytes);
    auto map = MappedFile::map(file.fd, bytes.size());
    ASSERT_TRUE(map);
    const uint64_t before = residentFileKb();
    uint64_t largest = before;
    std::vector<uint8_t> out(2048);
    // Twice over, as the filter reads a stream: its link words, then its text.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint64_t at = 0; at < bytes.size(); at += out.size()) {
            ASSERT_EQ(map->copyOut(at, out), static_cast<int64_t>(out.size()));
            ASSERT_EQ(out[7], bytes[at + 7]);
            if (at % (4u << 20) == 0) largest = std::max(largest, residentFileKb());
        }
    }
    EXPECT_LT(largest - before, 8u * 1024) << "KB of the file's pages held at once";
}

// The pages past the new end raise SIGBUS when touched: each copy that meets one fails,
// again and again, on any thread, and the pages still in the file copy as before.
TEST(MappedFile, AFileCutShortFailsTheCopyInsteadOfCrashing) {
    const std::vector<uint8_t> bytes = countingBytes(4 * pageBytes);
    TempFile file(bytes);
    auto map = MappedFile::map(file.fd, bytes.size());
    ASSERT_TRUE(map);
    file.cutTo(pageBytes);
    std::vector<uint8_t> out(100);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(map->copyOut(2 * pageBytes, out), -1);
        EXPECT_EQ(map->copyOut(pageBytes - 50, out), -1) << "a copy that runs into a lost page fails whole";
        ASSERT_EQ(map->copyOut(10, out), 100);
        EXPECT_EQ(out[0], bytes[10]);
    }
    int64_t onAnotherThread = 0;
    std::thread([&] { onAnotherThread = map->copyOut(3 * pageBytes, out); }).join();
    EXPECT_EQ(onAnotherThread, -1);
}

// Only a copy out of a map is caught: any other SIGBUS does what it did before.
TEST(MappedFileDeathTest, ABusErrorOutsideACopyStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> bytes = countingBytes(2 * pageBytes);
    TempFile file(bytes);
    auto map = MappedFile::map(file.fd, bytes.size());
    ASSERT_TRUE(map);
    EXPECT_DEATH(::raise(SIGBUS), "");
    file.cutTo(0);
    void* page = ::mmap(nullptr, pageBytes, PROT_READ, MAP_SHARED, file.fd, 0);
    ASSERT_NE(page, MAP_FAILED);
    const volatile uint8_t* lost = static_cast<const volatile uint8_t*>(page);
    EXPECT_DEATH((void)lost[0], "");
    ::munmap(page, pageBytes);
}

TEST(MappedHostIo, AConversionMakesTheSameHostCallsAsOverTheDescriptor) {
    const std::vector<uint8_t> bytes = scatteredDocument(5, 30);
    TempFile file(bytes);
    auto overFile = fileHostIo(file.path);
    ASSERT_TRUE(overFile);
    auto map = MappedFile::map(file.fd, bytes.size());
    ASSERT_TRUE(map);
    auto overMap = mappedHostIo(map);
    const std::string fromFile = textOf((*overFile)->hostIo());
    EXPECT_EQ(textOf(overMap->hostIo()), fromFile);
    EXPECT_GT(fromFile.size(), 100000u);
    EXPECT_EQ(overMap->log(), (*overFile)->log());
    EXPECT_EQ(overMap->fileReadError(), 0);
}

TEST(MappedHostIo, AFileCutShortWhileMappedIsAFailedRead) {
    const std::vector<uint8_t> bytes = scatteredDocument(2, 40);
    TempFile file(bytes);
    auto map = MappedFile::map(file.fd, bytes.size());
    ASSERT_TRUE(map);
    auto io = mappedHostIo(map);
    file.cutTo(20 * 1024);
    const std::string text = textOf(io->hostIo());
    EXPECT_EQ(io->fileReadError(), EIO);
    const auto failed = std::find_if(io->log().begin(), io->log().end(),
                                     [](const IoEvent& e) { return e.op == IoOp::read && e.status != 0; });
    EXPECT_NE(failed, io->log().end()) << "the filter was told that the read failed";
}

// 254 streams whose chains take turns through the blocks: each jumps on every block, and
// the description still reads each byte about once, the header block once.
TEST(DescribeDocument, ReadsAScatteredDocumentAboutOnce) {
    const std::vector<uint8_t> bytes = scatteredDocument(254, 4);
    uint64_t bytesRead = 0;
    size_t headerReads = 0;
    const ReadAt inner = readAtBytes(bytes);
    const ReadAt counting = [&](uint64_t at, std::span<uint8_t> into) {
        const size_t got = inner(at, into);
        bytesRead += got;
        if (at < 1024) headerReads += 1;
        return got;
    };
    const DocumentInfo d = describeDocument(counting, bytes.size());
    ASSERT_EQ(d.streams.size(), 254u);
    for (const StreamInfo& s : d.streams) EXPECT_EQ(s.chainBlocks, 4u);
    EXPECT_TRUE(d.problems.empty()) << d.problems.front();
    EXPECT_EQ(headerReads, 1u);
    EXPECT_LE(bytesRead, bytes.size() * 12 / 10);
}
