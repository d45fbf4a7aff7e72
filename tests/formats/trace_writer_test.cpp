// The trace writer of the host calls.
#include <gtest/gtest.h>

#include <sstream>

#include "formats/trace_writer.h"
#include "host/recording_host.h"
#include "tests/kit/document_builder.h"
#include "tests/kit/harness.h"
#include "tests/kit/sink_conversion.h"

using namespace iwphost;
using iwpkit::convertInto;
using iwpkit::DocumentBuilder;
namespace code = iwpkit::code;

// The trace writer streams what the recording host records, in the same form.
TEST(TraceWriter, WritesTheRecordedTrace) {
    DocumentBuilder doc;
    // The layout mixes a format line, centring, tabs, a decimal tab, an indent, run changes and a
    // second stream, so the compared traces cover varied calls.
    doc.stream()
        .bytes({code::formatLine, '2', ' ', code::tab, ' ', code::tab, code::paragraphEnd, code::center, 'T'})
        .bytes({code::tab, 'x', code::decimalTab, '1', '.', '5', code::paragraphEnd, code::indent, 'y'})
        .runs(2, {{3, 18}, {4, 1}});
    doc.stream().text("second").bytes({code::special});
    const std::vector<uint8_t> file = doc.build();
    RecordingHost host;
    convertInto(file, host);
    std::ostringstream out;
    TraceWriter writer(out);
    convertInto(file, writer);
    ASSERT_TRUE(writer.finish());
    // The same bytes were converted separately for each side. Equality holds only if conversion is
    // repeatable and the writer formats each call exactly as toText does.
    EXPECT_EQ(out.str(), toText(host.calls()));
    EXPECT_EQ(out.str(), iwpkit::convert(file).trace());
}
