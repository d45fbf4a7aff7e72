// What a conversion costs the host in I/O calls and the filter in memory, seen through
// the logged HostIo and the heap census: text read in order seeks only where the chain
// jumps or the run table is read, a buffer that holds the document reads it once, and
// the filter's memory does not grow with the document.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/kit/document_builder.h"
#include "tests/kit/harness.h"
#include "tests/kit/heap_census.h"

using iwphost::IoEvent;
using iwphost::IoOp;
using iwphost::Routine;
using iwpkit::DocumentBuilder;
using iwpkit::Harness;
using iwpkit::RunPair;
using iwpkit::StreamLayout;
namespace code = iwpkit::code;

namespace {

// Prose of exactly n bytes with a paragraph end every few hundred bytes.
std::string proseOf(size_t n) {
    static const char* const words[] = {"ledger", "of", "the", "north", "office", "filed", "in", "March"};
    std::string s;
    for (size_t w = 0; s.size() < n; ++w) {
        s += words[w % 8];
        s += w % 53 == 52 ? static_cast<char>(code::paragraphEnd) : ' ';
    }
    s.resize(n);
    return s;
}

// Runs of 4 bytes (count 3) with alternating attributes, `pairs` in all.
std::vector<RunPair> alternatingRuns(size_t pairs) {
    std::vector<RunPair> runs;
    for (size_t i = 0; i + 1 < pairs; ++i) runs.push_back({3, static_cast<uint8_t>(i % 2 == 0 ? 4 : 0)});
    return runs;
}

uint32_t blockStart(int16_t block) { return static_cast<uint32_t>(block) * iwpkit::blockBytes; }

// The I/O calls of the reads alone, after the document was opened and its section sent.
std::vector<IoEvent> textPhaseIo(std::vector<uint8_t> file, uint32_t bufferKb) {
    Harness h(std::move(file), {.bufferKb = bufferKb});
    h.session().open();
    h.session().section();
    size_t mark = h.io().log().size();
    auto reads = h.session().readToEnd(1000);
    EXPECT_TRUE(reads && h.session().documentEnded()) << "the document did not end";
    return h.io().logSince(mark);
}

long long bytesRead(const std::vector<IoEvent>& io) {
    long long n = 0;
    for (const IoEvent& e : io) n += e.op == IoOp::read ? e.bytesRead : 0;
    return n;
}

}  // namespace

TEST(IoEconomy, SequentialTextSeeksOnlyToTheBlocksItsChainJumpsTo) {
    std::vector<int16_t> contiguous40(40), contiguous100(100);
    for (size_t i = 0; i < contiguous40.size(); ++i) contiguous40[i] = static_cast<int16_t>(i + 1);
    for (size_t i = 0; i < contiguous100.size(); ++i) contiguous100[i] = static_cast<int16_t>(i + 1);
    const std::vector<int16_t> scattered = {5, 2, 9, 3, 12, 7, 1, 10, 4, 11, 6, 8};
    struct Case {
        const std::vector<int16_t>& chain;
        uint32_t bufferKb;
        bool contiguous;
    } cases[] = {
        {contiguous40, 2, true},   {contiguous40, 8, true}, {contiguous40, 64, true},
        {contiguous100, 64, true}, {scattered, 2, false},   {scattered, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chain.size() << " blocks, " << c.bufferKb << " KB buffer");
        DocumentBuilder doc;
        doc.stream().blocks(c.chain).text(proseOf(c.chain.size() * iwpkit::contentBytes - 40));
        std::vector<uint8_t> file = doc.build();
        std::vector<IoEvent> io = textPhaseIo(file, c.bufferKb);

        // Every seek is the move to a linked block, in the chain's order and at most once.
        size_t next = 1;
        for (const IoEvent& e : io) {
            ASSERT_NE(e.op, IoOp::seek64) << "a fill had to seek: the host was not where the text goes on";
            if (e.op != IoOp::seek) continue;
            while (next < c.chain.size() && blockStart(c.chain[next]) != e.value) ++next;
            ASSERT_LT(next, c.chain.size()) << "a seek to " << e.value << " that is no jump of the chain";
            ++next;
        }
        if (c.contiguous) {
            EXPECT_LE(bytesRead(io), static_cast<long long>(file.size())) << "a byte was read twice";
        }
    }
}

TEST(IoEconomy, RunTableWindowsCostOneSeekThereAndOneBackEach) {
    // 250 pairs: the window that is loaded first, and two more read back while the text
    // is read; the table lies in the chain's last block, far beyond a 2 KB buffer.
    constexpr size_t pairs = 250, windowsReloaded = 2;
    DocumentBuilder doc;
    doc.stream().text(proseOf(6 * iwpkit::contentBytes)).runs(3, alternatingRuns(pairs));
    std::vector<uint8_t> file = doc.build();
    StreamLayout l = doc.layout().at(0);
    ASSERT_EQ(l.tableOffset / iwpkit::blockBytes, static_cast<uint32_t>(l.chain.back()));

    size_t tableSeeks = 0, returns = 0, next = 1;
    bool afterTable = false;
    for (const IoEvent& e : textPhaseIo(file, 2)) {
        ASSERT_NE(e.op, IoOp::seek64);
        if (e.op != IoOp::seek) continue;
        if (e.value >= l.tableOffset && e.value < l.endOffset) {
            tableSeeks += 1;
            afterTable = true;
        } else if (afterTable && e.value < l.markerOffset) {
            returns += 1;
            afterTable = false;
        } else {
            while (next < l.chain.size() && blockStart(l.chain[next]) != e.value) ++next;
            ASSERT_LT(next, l.chain.size()) << "a seek to " << e.value << " that is neither a jump nor a table read";
            ++next;
            afterTable = false;
        }
    }
    EXPECT_EQ(tableSeeks, windowsReloaded);
    EXPECT_EQ(returns, windowsReloaded) << "each table read goes back to the text at once";
}

TEST(IoEconomy, BufferHoldingTheDocumentReadsItWithOneCall) {
    DocumentBuilder doc;
    doc.stream().blocks({7, 2, 5}).text(proseOf(2500)).runs(2, alternatingRuns(150));
    std::string ruled = {static_cast<char>(code::formatLine),  '1', ' ', ' ', static_cast<char>(code::tab),
                         static_cast<char>(code::paragraphEnd)};
    doc.stream().blocks({3, 9}).text(ruled + proseOf(1500));
    doc.stream().blocks({8, 1, 4, 6}).text(proseOf(3800));
    std::vector<uint8_t> file = doc.build();
    ASSERT_EQ(file.size() % 1024, 0u);
    for (uint32_t kb : {static_cast<uint32_t>(file.size() / 1024), 64u}) {
        SCOPED_TRACE(testing::Message() << kb << " KB buffer");
        iwpkit::Conversion c = iwpkit::convert(file, {.bufferKb = kb});
        ASSERT_FALSE(c.calls.empty());
        EXPECT_EQ(c.calls.back(), iwphost::HostCall::emitBreak(breakDocument));
        auto count = [&](IoOp op) {
            return std::count_if(c.io.begin(), c.io.end(), [op](const IoEvent& e) { return e.op == op; });
        };
        EXPECT_EQ(count(IoOp::read), 1);
        EXPECT_EQ(bytesRead(c.io), static_cast<long long>(file.size()) - 256)
            << "the one read takes all after the header's start";
        EXPECT_EQ(count(IoOp::seek), 1) << "only the move to the header";
        EXPECT_EQ(count(IoOp::seek64), 0);
    }
}

namespace {

// Streams of `streamBytes` text each, with attribute runs over five windows and a
// format line, so that every part of the reading that could hold memory is used.
std::vector<uint8_t> documentOf(size_t streams, size_t streamBytes) {
    DocumentBuilder doc;
    for (size_t k = 0; k < streams; ++k) {
        std::string text = {static_cast<char>(code::formatLine),
                            '2',
                            ' ',
                            ' ',
                            static_cast<char>(code::tab),
                            ' ',
                            static_cast<char>(code::tab),
                            static_cast<char>(code::paragraphEnd)};
        text += proseOf(streamBytes - text.size());
        text[text.size() / 2] = static_cast<char>(code::decimalTab);
        doc.stream().text(text).runs(5, alternatingRuns(480));
    }
    return doc.build();
}

struct Footprint {
    long allocations;
    long long bytes;
    long allocationsWhileReading;
    long blocksLeft;

    friend bool operator==(const Footprint&, const Footprint&) = default;
};

std::ostream& operator<<(std::ostream& out, const Footprint& f) {
    return out << f.allocations << " allocations of " << f.bytes << " bytes, " << f.allocationsWhileReading
               << " while reading, " << f.blocksLeft << " blocks left";
}

// The filter's heap use over a whole conversion, for a host that takes only the breaks.
Footprint footprintOf(std::vector<uint8_t> file, uint32_t bufferKb) {
    long allocations = iwpkit::filterAllocations();
    long long bytes = iwpkit::filterBytesAllocated();
    long blocks = iwpkit::filterBlocksInUse();
    long whileReading = 0;
    {
        Harness h(std::move(file),
                  {.bufferKb = bufferKb,
                   .registrations = {{SOEmitBreakId, iwphost::RecordingHost::routine(Routine::emitBreak)}}});
        h.session().open();
        h.session().section();
        long beforeReads = iwpkit::filterAllocations();
        auto reads = h.session().readToEnd(100000);
        EXPECT_TRUE(reads && h.session().documentEnded());
        whileReading = iwpkit::filterAllocations() - beforeReads;
    }
    return {iwpkit::filterAllocations() - allocations, iwpkit::filterBytesAllocated() - bytes, whileReading,
            iwpkit::filterBlocksInUse() - blocks};
}

}  // namespace

TEST(MemoryFootprint, DoesNotGrowWithTheDocument) {
    // 4 KB against 2 MB of text, in 2 and 16 streams.
    std::vector<uint8_t> small = documentOf(2, 2 * iwpkit::contentBytes);
    std::vector<uint8_t> large = documentOf(16, 128 * iwpkit::contentBytes);
    ASSERT_GT(large.size(), 250 * small.size());
    for (uint32_t kb : {2u, 64u}) {
        SCOPED_TRACE(testing::Message() << kb << " KB buffer");
        Footprint s = footprintOf(small, kb), l = footprintOf(large, kb);
        EXPECT_GE(s.allocations, 3) << "the census sees the instance, the reader and its buffer";
        EXPECT_GE(s.bytes, static_cast<long long>(kb) * 1024);
        EXPECT_EQ(s, l);
        EXPECT_EQ(l.allocationsWhileReading, 0);
        EXPECT_EQ(l.blocksLeft, 0);
    }
}
