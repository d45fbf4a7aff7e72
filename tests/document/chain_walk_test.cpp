// Walking a block chain to its last block through the link words.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/document/structure_fixture.h"

using namespace iwp;

namespace {

using iwphost::IoOp;
using iwpkit::DocumentBuilder;
using iwpkit::Harness;

// A block takes 1024 bytes, 1022 of content and then its two-byte link word, so block 4's link is
// at 4 * 1024 + 1022 = 5118.
constexpr uint32_t linkAt(int32_t block) { return static_cast<uint32_t>(block * 1024 + 1022); }

TEST(ChainWalk, EndsAtTheBlockWhoseLinkReadsAsTheEnd) {
    struct Case {
        const char* what;
        std::function<void(DocumentBuilder&)> layout;
        // `prev` is the block visited just before `last`; a chain of one block has none, so the
        // walk reports that block itself, as in 3, 3, 3.
        int16_t first, last, prev;
    } cases[] = {
        {"one block", [](DocumentBuilder& d) { d.stream().blocks({3}).text("A"); }, 3, 3, 3},
        {"4 -> 9 -> 2",
         [](DocumentBuilder& d) {
             d.stream().blocks({4, 9, 2}).text("A");
         },
         4, 2, 9},
        {"a link cut after its low byte 0x02 goes on to block 2",
         [](DocumentBuilder& d) {
             d.stream().blocks({4, 9}).text("A").link(1, 0x0002);
             // Block 2 lies below the cut and gets its own end link, so the walk can finish there;
             // the file keeps just the low byte of block 9's link.
             d.pokeWord(linkAt(2), 0xFFFF).truncate(linkAt(9) + 1);
         },
         4, 2, 9},
        {"the data ends where block 9's link would be",
         [](DocumentBuilder& d) {
             d.stream().blocks({4, 9}).text("A");
             // Not even one byte of the link is left, so the walk ends at block 9 as if its link
             // marked the end.
             d.truncate(linkAt(9));
         },
         4, 9, 4},
        {"a link 0 is followed to the header block",
         [](DocumentBuilder& d) { d.stream().blocks({4}).text("A").link(0, 0); }, 4, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentBuilder doc;
        c.layout(doc);
        Harness h(doc.build());
        FilterProc* proc = h.proc();
        // The walk takes its starting block from the save area, so this must be set before the
        // call.
        proc->save.curBlock = c.first;
        EXPECT_EQ(followChain(h.stream(), proc), c.last);
        EXPECT_EQ(proc->save.prevBlock, c.prev);
        EXPECT_EQ(proc->save.curBlock, c.first) << "the walk leaves curBlock alone";
    }
}

TEST(ChainWalk, AWellFormedChainCostsOneReadOfEachLinkInChainOrder) {
    DocumentBuilder doc;
    doc.stream().blocks({4, 9, 2, 7}).text("A");
    // With a 1 KB buffer no link lies in the buffer that the previous one filled, so every
    // link read shows in the log as a seek to it and one read.
    Harness h(doc.build(), {.bufferKb = 1});
    h.proc()->save.curBlock = 4;
    // Marking the log here keeps the reads made while the harness was set up out of the counts.
    const size_t mark = h.io().log().size();
    EXPECT_EQ(followChain(h.stream(), h.proc()), 7);

    std::vector<int64_t> seeks;
    size_t reads = 0;
    for (const iwphost::IoEvent& e : h.io().logSince(mark)) {
        // The host may be asked through either seek call, so both count.
        if (e.op == IoOp::seek || e.op == IoOp::seek64) seeks.push_back(e.value);
        if (e.op == IoOp::read) reads += 1;
    }
    // The chain jumps back from 9 to 2, so the expected offsets 5118, 10238, 3070, 8190 tell chain
    // order from file order.
    EXPECT_EQ(seeks, (std::vector<int64_t>{linkAt(4), linkAt(9), linkAt(2), linkAt(7)}));
    EXPECT_EQ(reads, 4u);
    EXPECT_EQ(currentOffset(h.stream()), linkAt(7) + 2) << "the reader stays after the last link read";
}

}  // namespace
