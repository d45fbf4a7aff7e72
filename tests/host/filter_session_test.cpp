// The read-to-end loop of a filter session, and its hook between reads.
#include <gtest/gtest.h>

#include <vector>

#include "host/filter_session.h"
#include "host/io.h"
#include "host/recording_host.h"
#include "host/sink_routines.h"
#include "tests/kit/document_builder.h"
#include "tests/kit/linked_filter.h"

using namespace iwphost;
using iwpkit::DocumentBuilder;
namespace code = iwpkit::code;

// A host that stops at every paragraph makes one document take several reads, and readToEnd drives
// them, calling the hook with the saved state between one read and the next. The hook returns the
// session to go on with, or an error that ends the loop and becomes its result.
TEST(ReadToEnd, TheHookSeesEachStopAndMayEndTheReading) {
    DocumentBuilder doc;
    doc.stream().text("A").bytes({code::paragraphEnd}).text("B").bytes({code::paragraphEnd}).text("C");
    const std::vector<uint8_t> file = doc.build();

    RecordingHost host;
    host.answerBreaksWith(RecordingHost::stopAtEveryParagraph());
    auto io = memoryHostIo(file);
    auto session = FilterSession::start(iwpkit::linkedFilter(), io->hostIo(), host, sinkRegistrations());
    ASSERT_TRUE(session);
    (*session)->open();
    std::vector<SaveArea> seen;
    auto reads = readToEnd(
        **session, {.betweenReads = [&](FilterSession& current, const SaveArea& saved) -> Result<FilterSession*> {
            seen.push_back(saved);
            return &current;
        }});
    ASSERT_TRUE(reads) << reads.error().message;
    // The stops after A and B end the first two reads and the third reaches the document's end, so
    // the hook runs twice, not three times.
    EXPECT_EQ(*reads, 3u);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(host.documentEnds(), 1u);

    RecordingHost other;
    other.answerBreaksWith(RecordingHost::stopAtEveryParagraph());
    auto io2 = memoryHostIo(file);
    auto second = FilterSession::start(iwpkit::linkedFilter(), io2->hostIo(), other, sinkRegistrations());
    ASSERT_TRUE(second);
    (*second)->open();
    auto stopped = readToEnd(**second, {.betweenReads = [](FilterSession&, const SaveArea&) -> Result<FilterSession*> {
        return Error{"enough"};
    }});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "enough");
    EXPECT_EQ(other.documentEnds(), 0u);
    // The hook's error came after the first stop, so no second read was started and the document's
    // end was never reported.
    EXPECT_EQ((*second)->readStarts().size(), 1u);
}
