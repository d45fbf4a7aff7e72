// The structural description of a file behind `iwpconv info` and the damaged-file
// warning.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/document_info.h"
#include "formats/wang_probe.h"
#include "tests/kit/document_builder.h"

using namespace iwphost;
using iwpkit::DocumentBuilder;
namespace code = iwpkit::code;

namespace {

// Each test lays out a Wang IWP file in memory with DocumentBuilder, and describe hands its bytes
// and size to describeDocument. The first test checks the figures for two sound streams, where the
// problem list has to be empty. The second damages the layout in a different way per case and
// compares the complete list of messages, so their wording, their order and any extra entry count.
// A block holds 1022 bytes of text before its link word, which decides where the padded texts
// cross from one block to the next.
DocumentInfo describe(const std::vector<uint8_t>& file) { return describeDocument(readAtBytes(file), file.size()); }

}  // namespace

TEST(DocumentInfo, DescribesEachStream) {
    DocumentBuilder doc;
    // The 1500 text bytes fill block 3 with 1022 and go on with 478 in block 1, hence chainBlocks
    // 2. Three formatLine bytes are written, but the third falls before the paragraphEnd of the
    // second format line, so two lines are counted.
    doc.stream()
        .bytes({code::formatLine, '1', ' ', code::tab, code::paragraphEnd, 'A', code::formatLine, '2', code::tab,
                code::formatLine, code::paragraphEnd})
        .padTextTo(1500)
        .blocks({3, 1})
        .runs(5, {{0, 1}, {2, 18}});
    doc.stream().text("short");
    const DocumentInfo info = describe(doc.build());
    // front() is evaluated only when the expectation fails, and then the list has at least one
    // entry.
    EXPECT_TRUE(info.problems.empty()) << info.problems.front();
    EXPECT_EQ(info.headerWords[0], 2);
    ASSERT_EQ(info.streams.size(), 2u);
    const StreamInfo& first = info.streams[0];
    EXPECT_EQ(first.firstBlock, 3);
    EXPECT_EQ(first.chainBlocks, 2u);
    EXPECT_TRUE(first.endMarker);
    EXPECT_EQ(first.textBytes, 1500u);
    EXPECT_EQ(first.runPairs, 3u);
    EXPECT_EQ(first.runWindows, 1u);
    EXPECT_TRUE(first.runTableClosed);
    EXPECT_EQ(first.formatLines, 2u) << "a 134 inside a format line starts none";
    EXPECT_EQ(info.streams[1].firstBlock, 2);
    EXPECT_EQ(info.streams[1].textBytes, 5u);
}

TEST(DocumentInfo, ListsTheProblemsOfADamagedFile) {
    struct Case {
        const char* what;
        std::function<void(DocumentBuilder&)> make;
        std::vector<std::string> problems;
    } cases[] = {
        {"a cycle",
         [](DocumentBuilder& d) {
             // link takes a zero-based position in the chain, not a block number: position 2 is
             // block 3, whose link now goes back to block 1.
             d.stream().padTextTo(2500).blocks({1, 2, 3}).link(2, 1).withoutEndMarker();
         },
         {"text stream 1: its chain loops back to block 1", "text stream 1: no end marker found"}},
        {"a chain that leaves the file",
         [](DocumentBuilder& d) { d.stream().padTextTo(1500).link(0, 400); },
         {"text stream 1: its chain leads to block 400, outside the file", "text stream 1: no end marker found"}},
        {"a chain that ends early",
         [](DocumentBuilder& d) {
             d.stream().padTextTo(1500).blocks({1, 2}).link(0, 0xFFFF);
         },
         {"text stream 1: its chain ends before the end marker", "text stream 1: no end marker found"}},
        {"no end marker",
         [](DocumentBuilder& d) { d.stream().text("abc").withoutEndMarker(); },
         {"text stream 1: its chain ends before the end marker", "text stream 1: no end marker found"}},
        {"a table without its closing pair",
         [](DocumentBuilder& d) {
             d.stream().text("abc").tableBytes({1, 2, 3, 4});
         },
         {"text stream 1: its chain ends inside the run table",
          "text stream 1: its run table ends without the closing pair"}},
        {"a file cut short",
         [](DocumentBuilder& d) {
             // Block 2 starts at offset 2048, so the cut at 2100 keeps 52 of its bytes, while the
             // end marker would follow the 478th.
             d.stream().padTextTo(1500);
             d.truncate(2100);
         },
         {"text stream 1: the file ends inside block 2", "text stream 1: no end marker found"}},
        {"a stream list without streams",
         [](DocumentBuilder& d) {
             d.stream().text("a");
             d.firstWord(0);
         },
         {"the header lists no text streams"}},
        {"streams that share a first block",
         [](DocumentBuilder& d) {
             d.stream().text("abc");
             d.stream().text("def");
             // Block 1 stands at places 1, 3 and 4 of the list, and one message gathers all three.
             d.blockList({1, 2, 1, 1});
         },
         {"the header lists block 1 as the first block of text streams 1, 3 and 4; each listing converts the same "
          "text again"}},
        {"one first block listed 254 times",
         [](DocumentBuilder& d) {
             d.stream().text("abc");
             // Two header entries and 252 list entries make 254; the message names three streams
             // and counts the other 251.
             d.headerBlocks(1, 1).blockList(std::vector<uint16_t>(252, 1), std::nullopt);
         },
         {"the header lists block 1 as the first block of text streams 1, 2, 3 and 251 more; each listing converts "
          "the same text again"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentBuilder doc;
        c.make(doc);
        EXPECT_EQ(describe(doc.build()).problems, c.problems);
    }
}
