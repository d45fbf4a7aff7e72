// The test that tells Wang IWP files from others, and documents cut short from files of
// other kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/wang_probe.h"
#include "tests/kit/document_builder.h"

using namespace iwphost;
using iwpkit::DocumentBuilder;

TEST(WangProbe, TellsWangIwpFilesFromOthers) {
    auto probe = [](const std::vector<uint8_t>& file) { return probeWangIwp(readAtBytes(file), file.size()); };
    DocumentBuilder good;
    good.stream().text("a");
    EXPECT_TRUE(probe(good.build()).isWangIwp);
    EXPECT_EQ(probe({}).reason, "the file is empty");
    EXPECT_EQ(probe(std::vector<uint8_t>(1024, 1)).reason,
              "the file is shorter than a header block and one text block");
    EXPECT_EQ(probe(std::vector<uint8_t>(3000, 'x')).reason, "it looks like a text file");
    std::vector<uint8_t> binary(3000, 0x78);
    binary[0] = 0;
    EXPECT_EQ(probe(binary).reason, "the header lists a text stream at block 30840, outside the file");
    DocumentBuilder none;
    none.stream().text("a");
    none.firstWord(0);
    EXPECT_EQ(probe(none.build()).reason, "the header lists no text streams");

    // A full list: 254 entries are counted, and the 255th, read but never used, may name
    // any block.
    DocumentBuilder full;
    full.stream().text("a");
    for (uint32_t at = 260; at < 770; at += 2) full.pokeWord(at, 1);
    full.pokeWord(264, 0).pokeWord(770, 30000);
    EXPECT_TRUE(probe(full.build()).isWangIwp) << probe(full.build()).reason;
}

// A copy cut short is a damaged document, and says what it lost; a file whose header
// would only pass by that reading, but whose first bytes are another kind's, is refused.
TEST(WangProbe, TakesADocumentCutShortAndRefusesOtherKinds) {
    auto probe = [](const std::vector<uint8_t>& file) { return probeWangIwp(readAtBytes(file), file.size()); };
    DocumentBuilder two;
    two.stream().text(std::string(1500, 'a'));
    two.stream().text("b");
    const std::vector<uint8_t> whole = two.build();
    ASSERT_TRUE(probe(whole).isWangIwp);
    ASSERT_TRUE(probe(whole).truncated.empty());
    struct Case {
        size_t size;
        std::string truncated;
    } cuts[] = {
        {3000, "the header lists a text stream at block 3, but the file ends at 3000 bytes, in block 2"},
        {1500, "the header lists a text stream at block 3, but the file ends at 1500 bytes, in block 1"},
        {600, "the header lists a text stream at block 1, but the file ends at 600 bytes, in block 0"},
    };
    for (const Case& c : cuts) {
        SCOPED_TRACE(c.size);
        const ProbeResult r = probe(std::vector<uint8_t>(whole.begin(), whole.begin() + c.size));
        EXPECT_TRUE(r.isWangIwp) << r.reason;
        EXPECT_EQ(r.truncated, c.truncated);
    }

    // Not cut short: a list without its end, a stream in the header block, a header cut
    // inside its list.
    DocumentBuilder endless;
    endless.stream().text("a");
    endless.blockList({1, 40}, std::nullopt).truncate(1500);
    for (uint32_t at = 270; at < 1000; at += 2) endless.pokeWord(at, 40);
    EXPECT_FALSE(probe(endless.build()).isWangIwp);
    DocumentBuilder inHeader;
    inHeader.stream().text("a");
    inHeader.blockList({0, 40});
    EXPECT_FALSE(probe(inHeader.build()).isWangIwp);
    EXPECT_FALSE(probe(std::vector<uint8_t>(whole.begin(), whole.begin() + 267)).isWangIwp);

    // The same cut document under other kinds' first bytes.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + 1500);
    struct Kind {
        std::string start;
        std::string looksLike;
    } kinds[] = {
        {"%PDF-1.4\n", "a PDF document"},
        {std::string("PK\x03\x04", 4), "a ZIP archive (as OpenDocument and Office Open XML files are)"},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "an OLE compound file (as Word 97-2003 documents are)"},
        {"\x89PNG\r\n\x1A\n", "a PNG image"},
        {"\xFF\xD8\xFF\xE0", "a JPEG image"},
        {"GIF89a", "a GIF image"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.looksLike);
        std::vector<uint8_t> file = cut;
        std::copy(k.start.begin(), k.start.end(), file.begin());
        const ProbeResult r = probe(file);
        EXPECT_FALSE(r.isWangIwp);
        EXPECT_EQ(r.looksLike, k.looksLike);
        EXPECT_EQ(r.reason, "it looks like " + k.looksLike);
    }
}
