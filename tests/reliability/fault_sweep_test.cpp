// Fault sweeps over whole conversions: the k-th read or seek fails, for every k that a
// conversion of each document makes, once (transient) or from then on (permanent), on
// the 32-bit and the 64-bit I/O paths; and every allocation of the filter fails in turn.
// Every conversion must end cleanly, leak nothing, and after a transient failure a
// conversion resumed from the last position saved before it must go on exactly as one
// that never failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "host/filter_session.h"
#include "host/io.h"
#include "tests/kit/document_generator.h"
#include "tests/kit/harness.h"
#include "tests/kit/heap_census.h"
#include "tests/kit/linked_filter.h"
#include "tests/text/conversion_driver.h"

using namespace iwpkit;
using iwphost::FilterSession;
using iwphost::IoOp;

namespace {

constexpr size_t maxReads = 20000;

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Document {
    std::string name;
    std::vector<uint8_t> file;
};

std::vector<Document> documents() {
    std::vector<Document> docs = {{"memo", readFile(IWP_EXAMPLE_MEMO)}};
    for (uint32_t seed : {2u, 5u, 9u})
        docs.push_back({"generated " + std::to_string(seed), iwptext::generateDocument(seed).file});
    docs.push_back({"crossing table", iwptext::crossingTableDocument(450)});
    return docs;
}

struct Path {
    const char* name;
    iwphost::IoOptions io;
};
const Path paths[] = {{"64-bit", {.with64BitOps = true}}, {"32-bit", {.with64BitOps = false}}};

// One conversion stopping at every paragraph, the position saved before every read.
struct FaultyRun {
    std::vector<iwphost::HostCall> calls;
    std::vector<size_t> readStarts;
    std::vector<SaveArea> savedBefore;  // savedBefore[r]: the position before read r
    int failedInRead = -1;              // the read during which the fault first struck
    bool failedInOpen = false;
    bool ended = false;
    size_t operations = 0;  // reads and seeks, as the fault counts them
};

FaultyRun run(const std::vector<uint8_t>& file, iwphost::IoOptions io, IoOp op) {
    FaultyRun out;
    RecordingHost host;
    host.answerBreaksWith(RecordingHost::stopAtEveryParagraph());
    auto hostIo = iwphost::memoryHostIo(file, std::move(io));
    auto failedSince = [&](size_t mark) {
        for (const IoEvent& e : hostIo->logSince(mark))
            if (e.status == iwphost::ioStatusFailed) return true;
        return false;
    };
    {
        auto started = FilterSession::start(linkedFilter(), hostIo->hostIo(), host,
                                            RecordingHost::standardRegistrations());
        if (!started) {
            ADD_FAILURE() << started.error().message;
            return out;
        }
        FilterSession& s = **started;
        s.open();
        out.failedInOpen = failedSince(0);
        for (size_t r = 0; host.documentEnds() == 0 && r < maxReads; ++r) {
            out.savedBefore.push_back(s.save());
            const size_t mark = hostIo->log().size();
            out.readStarts.push_back(host.calls().size());
            s.read();
            if (out.failedInRead < 0 && !out.failedInOpen && failedSince(mark)) out.failedInRead = static_cast<int>(r);
        }
    }
    out.calls = host.calls();
    out.ended = host.documentEnds() == 1 && !out.calls.empty() && out.calls.back() == iwphost::HostCall::emitBreak(2);
    // The object counts seek and seek64 calls together, as its failingSeeks does.
    out.operations = op == IoOp::read ? hostIo->countOf(IoOp::read)
                                      : hostIo->countOf(IoOp::seek) + hostIo->countOf(IoOp::seek64);
    for (const std::string& f : host.failures()) ADD_FAILURE() << f;
    return out;
}

// Resumes `saved` in a fresh instance without faults and reads to the end.
std::vector<iwphost::HostCall> resumeFresh(const std::vector<uint8_t>& file, const SaveArea& saved) {
    RecordingHost host;
    host.answerBreaksWith(RecordingHost::stopAtEveryParagraph());
    auto hostIo = iwphost::memoryHostIo(file);
    auto started = FilterSession::start(linkedFilter(), hostIo->hostIo(), host, RecordingHost::standardRegistrations());
    if (!started) return {};
    FilterSession& s = **started;
    s.open();
    s.resume(saved);
    EXPECT_TRUE(s.readToEnd(maxReads));
    s.finish();
    return host.calls();
}

}  // namespace

TEST(FaultSweep, EveryReadAndSeekFailingInTurnEndsCleanlyAndResumesExactly) {
    ScopedBufferOption option(1);  // one block per read: many operations to fail
    size_t sweeps = 0, resumedExactly = 0;
    for (const Document& doc : documents()) {
        for (const Path& path : paths) {
            const FaultyRun clean = run(doc.file, path.io, IoOp::read);
            ASSERT_TRUE(clean.ended) << doc.name;
            for (IoOp op : {IoOp::read, IoOp::seek}) {
                const FaultyRun counted = op == IoOp::read ? clean : run(doc.file, path.io, op);
                for (bool permanent : {false, true}) {
                    for (uint32_t k = 1; k <= counted.operations; ++k) {
                        SCOPED_TRACE(testing::Message()
                                     << doc.name << ", " << path.name << ", " << (op == IoOp::read ? "read " : "seek ")
                                     << k << (permanent ? " and after" : " once"));
                        std::set<uint32_t> failing = {k};
                        if (permanent)
                            for (uint32_t j = k + 1; j <= counted.operations + 64; ++j) failing.insert(j);
                        iwphost::IoOptions io = path.io;
                        (op == IoOp::read ? io.failingReads : io.failingSeeks) = failing;
                        const long blocks = filterBlocksInUse();
                        const FaultyRun faulty = run(doc.file, io, op);
                        sweeps += 1;
                        EXPECT_TRUE(faulty.ended) << "the conversion did not end with one SOEmitBreak 2 0";
                        EXPECT_EQ(filterBlocksInUse(), blocks) << "the filter leaked";
                        if (permanent || faulty.failedInRead < 0) continue;
                        const auto r = static_cast<size_t>(faulty.failedInRead);
                        ASSERT_LT(r, clean.readStarts.size());
                        const std::vector<iwphost::HostCall> resumed = resumeFresh(doc.file, faulty.savedBefore[r]);
                        const std::span<const iwphost::HostCall> expected =
                            std::span(clean.calls).subspan(clean.readStarts[r]);
                        EXPECT_EQ(iwptext::firstDifference(expected, resumed, {"never failed", "resumed"}), "");
                        resumedExactly += 1;
                    }
                }
            }
        }
    }
    RecordProperty("conversions", static_cast<int>(sweeps));
    RecordProperty("resumedExactly", static_cast<int>(resumedExactly));
    EXPECT_GT(sweeps, 300u);
    EXPECT_GT(resumedExactly, 100u);
}

// Every allocation the filter makes for a document fails in turn: the host learns it
// from a null instance or reader, nothing stays allocated, and once every allocation
// succeeds the document converts.
TEST(FaultSweep, EveryAllocationFailingInTurnLeavesNothingAllocated) {
    for (const Document& doc : documents()) {
        SCOPED_TRACE(doc.name);
        bool converted = false;
        for (int failing = 0; !converted; ++failing) {
            ASSERT_LT(failing, 10) << "more allocations than a document needs";
            SCOPED_TRACE(failing);
            const long blocks = filterBlocksInUse();
            RecordingHost host;
            auto io = iwphost::memoryHostIo(doc.file);
            iwpkit::failAllocation(failing);
            auto result = iwphost::runConversion(linkedFilter(), io->hostIo(), host);
            const bool refused = !result;
            iwpkit::failAllocation(-1);
            EXPECT_EQ(filterBlocksInUse(), blocks);
            if (refused) {
                EXPECT_TRUE(host.calls().empty());
                continue;
            }
            EXPECT_EQ(host.calls().back(), iwphost::HostCall::emitBreak(2));
            converted = true;
        }
    }
}
