// The text writer: paragraphs, tabs and streams as lines, characters through the charset,
// a long document streamed in bounded pieces; and a failed write reported by the text
// and the trace writer alike.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "formats/html_writer.h"
#include "formats/registry.h"
#include "formats/text_writer.h"
#include "formats/trace_writer.h"
#include "host/sink_routines.h"
#include "tests/kit/document_builder.h"
#include "tests/kit/sink_conversion.h"

using namespace iwphost;
using iwpkit::convertInto;
using iwpkit::CountingBuffer;
using iwpkit::cp437;
using iwpkit::DocumentBuilder;
using iwpkit::FullDevice;
using iwpkit::latin1;
namespace code = iwpkit::code;

namespace {

// Built documents are converted straight into a writer, and the tests look at what reaches its
// output stream. textOfFile calls finish before it takes the string, because a writer may still
// hold text until then, and it also expects that no faults were noted. The later tests swap the
// string stream for a CountingBuffer, which measures the writes, or a FullDevice, on which they
// fail. A failed write shows only in the result of finish, so a caller has to check it.
std::string textOfFile(const std::vector<uint8_t>& file, const Charset& charset = latin1()) {
    std::ostringstream out;
    TextWriter writer(out, charset);
    convertInto(file, writer);
    EXPECT_TRUE(writer.finish().ok());
    EXPECT_TRUE(writer.faults().empty());
    return out.str();
}

}  // namespace

TEST(TextWriter, OneParagraphPerLineATabPerTabABlankLineBetweenStreams) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> streams;
        std::string text;
    } cases[] = {
        {"paragraphs and tabs", {{'A', code::tab, 'B', code::paragraphEnd, 'C', code::paragraphEnd}}, "A\tB\nC\n"},
        {"an empty paragraph", {{'A', code::paragraphEnd, code::paragraphEnd, 'B', code::paragraphEnd}}, "A\n\nB\n"},
        {"a last paragraph without its end", {{'A', code::paragraphEnd, 'B'}}, "A\nB\n"},
        {"special 171 is a soft hyphen", {{'A', code::special, 'B', code::paragraphEnd}}, "A\u00ADB\n"},
        {"format lines and codes leave no text",
         {{code::formatLine, '1', ' ', code::tab, code::paragraphEnd, code::center, 'A', code::paragraphEnd}},
         "A\n"},
        {"two streams", {{'A', code::paragraphEnd}, {'B', code::paragraphEnd}}, "A\n\nB\n"},
        {"a stream that does not end its paragraph", {{'A'}, {'B'}}, "A\n\nB\n"},
        {"three streams", {{'A', code::paragraphEnd}, {'B', code::paragraphEnd}, {'C'}}, "A\n\nB\n\nC\n"},
        {"nothing", {{}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentBuilder doc;
        // Each inner vector becomes one stream. The last case therefore has a stream without text,
        // which must give no output at all, not even a newline.
        for (const auto& s : c.streams) doc.stream().bytes(s);
        EXPECT_EQ(textOfFile(doc.build()), c.text);
    }
}

TEST(TextWriter, CharactersGoThroughTheCharsetAsUtf8) {
    DocumentBuilder doc;
    // The bytes above 0x7F tell the charsets apart: 0xE9 is U+00E9 in Latin-1 but U+0398 in code
    // page 437. The 0xFF is text here, since no 0x1F comes before it.
    doc.stream().bytes({'C', 'a', 'f', 0xE9, ' ', 0xA3, '2', ' ', 0x80, 0xFF, code::paragraphEnd});
    EXPECT_EQ(textOfFile(doc.build(), latin1()), "Caf\u00E9 \u00A32 \u0080\u00FF\n");
    EXPECT_EQ(textOfFile(doc.build(), cp437()), "Caf\u0398 \u00FA2 \u00C7\u00A0\n");

    std::ostringstream out;
    TextWriter writer(out, latin1());
    // The routine receives the sink as a plain integer. The cast to HostSink comes first because a
    // base object's address can differ from that of the whole writer.
    const auto u1 = reinterpret_cast<uintptr_t>(static_cast<HostSink*>(&writer));
    // No text byte can carry 0x110000, one past the last Unicode code point, so the routine is
    // called directly instead of through a document.
    reinterpret_cast<SOEmitCharFn>(sinkRoutine(Routine::emitChar))(0x110000, u1, sinkCheckValue);
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(out.str(), "\uFFFD") << "a code beyond a byte is no character of the document";
}

// A long document reaches the stream while it is converted, in pieces of bounded size,
// so what the writer holds does not grow with the document.
TEST(Writers, StreamALongDocumentInBoundedPieces) {
    DocumentBuilder doc;
    std::vector<uint8_t> text;
    // At 1022 text bytes to a block, the text spans at least 400 blocks.
    while (text.size() < 400 * 1022) {
        for (char ch : std::string_view("a paragraph of some length, ")) text.push_back(static_cast<uint8_t>(ch));
        if (text.size() % 7 == 0) text.push_back(code::paragraphEnd);
    }
    doc.stream().bytes(text);
    for (Format format : {Format::text, Format::html}) {
        SCOPED_TRACE(formatInfo(format).name);
        CountingBuffer buffer;
        std::ostream out(&buffer);
        auto writer = makeWriter(format, out, latin1());
        ASSERT_TRUE(writer);
        convertInto(doc.build(), **writer);
        const size_t beforeFinish = buffer.received;
        ASSERT_TRUE((*writer)->finish());
        // For about 409,000 bytes of output, roughly 368,000 must have arrived before finish, so a
        // writer that keeps everything to the end fails here.
        EXPECT_GT(beforeFinish, buffer.received * 9 / 10);
        EXPECT_LE(buffer.largestWrite, 128u * 1024);
    }
}

TEST(Writers, ReportAFailedWrite) {
    DocumentBuilder doc;
    doc.stream().text(std::string(3000, 'x'));
    FullDevice device;
    std::ostream out(&device);
    TextWriter text(out, latin1());
    convertInto(doc.build(), text);
    auto done = text.finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "cannot write the text");
    // Every writer gets its own ostream over the shared device. A stream keeps its error state, so
    // reusing the first one would start the next writer on a stream that has already failed.
    std::ostream out2(&device);
    TraceWriter trace(out2);
    convertInto(doc.build(), trace);
    EXPECT_FALSE(trace.finish());
    std::ostream out3(&device);
    HtmlWriter html(out3, latin1());
    convertInto(doc.build(), html);
    auto htmlDone = html.finish();
    ASSERT_FALSE(htmlDone);
    EXPECT_EQ(htmlDone.error().message, "cannot write the output");
}
