// The import entry points a librevenge-based application calls, and the HostIo over a
// librevenge input stream.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <librevenge-stream/librevenge-stream.h>

#include "librevenge/input_stream.h"
#include "tests/kit/document_builder.h"
#include "tests/librevenge/conversion.h"
#include "tests/librevenge/example_documents.h"

namespace iwptest {
namespace {

using iwphost::WangIwpDocument;

// The stream's constructor takes its length as unsigned, hence the cast. It also wants at least
// one byte, so callers must not pass an empty vector.
librevenge::RVNGStringStream streamOf(const std::vector<uint8_t>& bytes) {
    return librevenge::RVNGStringStream(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// The braces pick the constructor from two iterators, as these can't be read as byte values. A
// file that can't be opened gives an empty vector.
std::vector<uint8_t> memo() {
    std::ifstream file(IWP_EXAMPLES_DIR "/memo.iwp", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(LibrevengeEntryPoints, IsSupportedByTheHeaderAndLeavesThePositionAlone) {
    std::vector<uint8_t> text(3000, 'a');
    // A header that announces no streams. Setting the size to 2048 gives the file room for more
    // than its header block, so the length alone is no ground for turning it down.
    std::vector<uint8_t> noStreams = iwpkit::DocumentBuilder().firstWord(0).build();
    noStreams.resize(2048);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool supported;
    } cases[] = {
        {"memo", memo(), true},      {"layout", layoutDocument(), true},
        {"empty", {}, false},        {"header block only", std::vector<uint8_t>(1024, 0), false},
        {"plain text", text, false}, {"no text streams", noStreams, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.bytes.push_back(0);  // RVNGStringStream wants at least one byte
        auto input = streamOf(c.bytes);
        // The check starts at position 5 and not at 0, so code that merely rewinds the stream when
        // it is done would be caught. For the empty case, one byte long after the push, this comes
        // to 0 and stays inside the stream.
        const long at = std::min<long>(5, static_cast<long>(c.bytes.size()) - 1);
        input.seek(at, librevenge::RVNG_SEEK_SET);
        EXPECT_EQ(WangIwpDocument::isSupported(&input), c.supported);
        EXPECT_EQ(input.tell(), at);
    }
    EXPECT_FALSE(WangIwpDocument::isSupported(nullptr));
}

// The counts that parse() reports are compared with what the recorder saw, and the paragraphs
// again with a run through recordDocument, so the entry point and the adapter used directly must
// agree.
TEST(LibrevengeEntryPoints, ParseSendsTheWholeDocument) {
    auto bytes = memo();
    auto input = streamOf(bytes);
    DocumentRecorder recorder;
    auto parsed = WangIwpDocument::parse(&input, &recorder, iwpkit::linkedFilter());
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->reads, 1u);
    EXPECT_EQ(parsed->paragraphs, recorder.paragraphs.size());
    EXPECT_EQ(recordDocument(bytes).paragraphs.size(), recorder.paragraphs.size());
    ASSERT_GE(recorder.calls.size(), 4u);
    EXPECT_EQ(recorder.calls[0], "setDocumentMetaData");
    EXPECT_EQ(recorder.calls[1], "startDocument");
    EXPECT_EQ(recorder.calls.back(), "endDocument");
}

// The refusal has to come before the first callback: an application that tries several importers
// on a file must not be left with a document half begun.
TEST(LibrevengeEntryPoints, ParseRefusesWhatIsNotWangIwpAndCallsNothing) {
    std::vector<uint8_t> text(3000, 'a');
    auto input = streamOf(text);
    DocumentRecorder recorder;
    auto parsed = WangIwpDocument::parse(&input, &recorder, iwpkit::linkedFilter());
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, "not a Wang IWP document");
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(LibrevengeEntryPoints, ADamagedDocumentStillEndsAsADocument) {
    // The text is cut off in its second block: the filter reads it as far as it goes.
    iwpkit::DocumentBuilder doc;
    // The 1500 letters need two text blocks, and the cut leaves 300 bytes of the second. The first
    // block yields 1022 letters and the rest 300, so 1322 are expected; the paragraph end is lost
    // with the tail, and the paragraph must be closed without it.
    doc.stream().text(std::string(1500, 'a')).bytes({iwpkit::code::paragraphEnd});
    std::vector<uint8_t> bytes = doc.truncate(2048 + 300).build();
    auto input = streamOf(bytes);
    DocumentRecorder recorder;
    auto parsed = WangIwpDocument::parse(&input, &recorder, iwpkit::linkedFilter());
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    ASSERT_EQ(recorder.paragraphs.size(), 1u);
    EXPECT_EQ(recorder.paragraphs[0].text(), std::string(1022 + 300, 'a'));
    EXPECT_EQ(recorder.calls.back(), "endDocument");
}

// The calls run one after another on the same stream, so each expected value depends on the
// position left by the one before. Zero means success. The second argument of seek is the origin:
// 0 for the start, 1 for the current position, 2 for the end.
TEST(RvngHostIo, ReadsSeeksAndTellsOverTheStream) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto input = streamOf(bytes);
    iwphost::RvngHostIo io(input);
    HostIo* h = io.hostIo();
    uint8_t buf[16] = {};
    // Starts at a value that no read here can give, so a count left unset would show.
    uint32_t got = 99;
    EXPECT_EQ(h->read(h, buf, 4, &got), 0);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buf[3], 4);
    // Three before the end of ten bytes is position 7, so the next read finds 8, 9 and 10 and
    // stops at 10.
    EXPECT_EQ(h->seek(h, 2, -3), 0);  // from the end
    uint32_t at = 0;
    EXPECT_EQ(h->tell(h, &at), 0);
    EXPECT_EQ(at, 7u);
    EXPECT_EQ(h->read(h, buf, 16, &got), 0);  // a short read at the end succeeds
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buf[0], 8);
    // At the end a read still succeeds and reports zero bytes; the count, not the return value, is
    // what tells the reader to stop.
    EXPECT_EQ(h->read(h, buf, 16, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_NE(h->seek(h, 0, -1), 0);  // before the start: refused, and the position stays
    EXPECT_EQ(h->tell(h, &at), 0);
    EXPECT_EQ(at, 10u);
    // From 10 back by 6 gives 4, which tell64 must report just as the 32-bit calls would.
    EXPECT_EQ(h->seek(h, 1, -6), 0);
    int64_t at64 = 0;
    EXPECT_EQ(h->tell64(h, &at64), 0);
    EXPECT_EQ(at64, 4);
    // A result of 0 says that the host offers the 64-bit calls. The seek after it goes to offset
    // 9, where the last byte, 10, is read.
    EXPECT_EQ(h->getInfo(h, hostIoInfo64BitOps, nullptr), 0);
    EXPECT_EQ(h->seek64(h, 0, 9, 0), 0);
    EXPECT_EQ(h->read(h, buf, 1, &got), 0);
    EXPECT_EQ(buf[0], 10);
}

}  // namespace
}  // namespace iwptest
