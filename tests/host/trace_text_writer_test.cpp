// The writer of the plain text of the recorded calls.
#include <gtest/gtest.h>

#include <sstream>

#include "host/recording_host.h"
#include "host/trace_text_writer.h"
#include "tests/kit/document_builder.h"
#include "tests/kit/sink_conversion.h"

using namespace iwphost;
using iwpkit::convertInto;
using iwpkit::CountingBuffer;
using iwpkit::DocumentBuilder;
using iwpkit::FullDevice;
namespace code = iwpkit::code;

// The plain-text writer streams the bytes plainText() makes of the recorded calls: bytes
// above 127 unchanged, a tab per tab, a newline per paragraph end, nothing for a change
// of stream or code 171; in pieces of bounded size, and a failed write is reported.
TEST(TraceTextWriter, WritesThePlainTextOfTheRecordedCalls) {
    DocumentBuilder doc;
    doc.stream()
        .bytes({'a', 0xE9, 0xFF, code::tab, 'b', code::paragraphEnd, code::center, 'T', code::special, 'u'})
        .text(std::string(200000, 'x'))
        .bytes({code::paragraphEnd});
    doc.stream().text("second");
    const std::vector<uint8_t> file = doc.build();
    RecordingHost host;
    convertInto(file, host);
    CountingBuffer buffer;
    std::ostream counted(&buffer);
    std::ostringstream out;
    TraceTextWriter writer(out);
    convertInto(file, writer);
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(out.str(), plainText(host.calls()));
    EXPECT_EQ(out.str().substr(0, 6), "a\xE9\xFF\tb\n");

    TraceTextWriter bounded(counted);
    convertInto(file, bounded);
    ASSERT_TRUE(bounded.finish());
    EXPECT_EQ(buffer.received, out.str().size());
    EXPECT_LE(buffer.largestWrite, 128u * 1024);

    FullDevice device;
    std::ostream full(&device);
    TraceTextWriter failing(full);
    convertInto(file, failing);
    auto done = failing.finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "cannot write the text");
}
