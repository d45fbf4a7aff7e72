// The host side as a converter uses it: the sink routines delivering to any sink, the
// read-to-end loop and its hook, the text and trace writers, the format registry, and
// the structural description behind `iwpconv info` and the damaged-file warning.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>

#include "host/document_info.h"
#include "host/filter_session.h"
#include "host/html_writer.h"
#include "host/output_formats.h"
#include "host/plain_text_writer.h"
#include "host/recording_host.h"
#include "host/text_writer.h"
#include "host/trace_writer.h"
#include "tests/kit/document_builder.h"
#include "tests/kit/harness.h"
#include "tests/kit/linked_filter.h"

using namespace iwphost;
using iwpkit::DocumentBuilder;
namespace code = iwpkit::code;

namespace {

// The two dereferences go through the result of the lookup to the charset itself. The reference is
// handed out after that result is gone, so the charset has to outlive it.
const Charset& latin1() { return **charsetNamed("latin1"); }
const Charset& cp437() { return **charsetNamed("cp437"); }

// Runs a file through the linked filter into a sink, the way iwpconv does.
void convertInto(const std::vector<uint8_t>& file, HostSink& sink, std::optional<uint32_t> bufferKb = {}) {
    // Has a name so that it lives until the function returns and covers the whole conversion; an
    // unnamed temporary would be gone before the run began.
    iwpkit::ScopedBufferOption option(bufferKb);
    auto io = memoryHostIo(file, {.keepLog = false});
    auto run = runConversion(iwpkit::linkedFilter(), io->hostIo(), sink);
    // A failed ASSERT returns from this helper only. The calling test goes on, and its own checks
    // then run against an incomplete sink.
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(io->log().empty()) << "keepLog = false still logged";
}

// Uses EXPECT because ASSERT needs a function that returns void. The text is taken only after
// finish(), since the writer may still be holding some of it until then.
std::string textOfFile(const std::vector<uint8_t>& file, const Charset& charset = latin1()) {
    std::ostringstream out;
    TextWriter writer(out, charset);
    convertInto(file, writer);
    EXPECT_TRUE(writer.finish().ok());
    EXPECT_TRUE(writer.faults().empty());
    return out.str();
}

}  // namespace

TEST(SinkRoutines, DeliverToAnySinkAndKeepTheCounts) {
    TextWriter writer(std::cout, latin1());
    // The routines turn user1 back into a HostSink, so the pointer is converted to that base
    // before it becomes a number; the address of the derived object need not be the same.
    const auto u1 = reinterpret_cast<uintptr_t>(static_cast<HostSink*>(&writer));
    auto emitChar = reinterpret_cast<SOEmitCharFn>(sinkRoutine(Routine::emitChar));
    auto emitBreak = reinterpret_cast<SOEmitBreakFn>(sinkRoutine(Routine::emitBreak));
    auto emitTabStop = reinterpret_cast<SOEmitTabStopFn>(sinkRoutine(Routine::emitTabStop));
    emitChar(65, u1, sinkCheckValue);
    emitBreak(1, 0, u1, sinkCheckValue);
    // The wrong user2 does not drop the call: the character is counted and a fault is noted beside
    // it.
    emitChar(66, u1, 99);
    emitTabStop(nullptr, u1, sinkCheckValue);
    emitBreak(2, 0, u1, sinkCheckValue);
    // The five are two characters, two breaks and the tab stop, so the two calls that were noted
    // as faults count as delivered too.
    EXPECT_EQ(writer.callsDelivered(), 5u);
    EXPECT_EQ(writer.charactersDelivered(), 2u);
    EXPECT_EQ(writer.paragraphBreaks(), 1u);
    EXPECT_EQ(writer.documentEnds(), 1u);
    ASSERT_EQ(writer.faults().size(), 2u);
    EXPECT_EQ(writer.faults()[0], "SOEmitChar 66 arrived with user2 99 instead of " + std::to_string(sinkCheckValue));
    EXPECT_EQ(writer.faults()[1], "SOEmitTabStop called with a null TabStopDef");

    // A user1 that names no live sink goes nowhere and is counted.
    const size_t strayBefore = strayCalls().count;
    // The values are swapped, so user1 holds the check value, which is not the address of a sink.
    // The count of strays is shared by the whole process, hence the comparison with its value from
    // just before.
    emitChar(67, sinkCheckValue, u1);
    EXPECT_EQ(strayCalls().count, strayBefore + 1);
    EXPECT_EQ(writer.callsDelivered(), 5u);
}

// The character routine, the shared one and the one bound to a writer type alike, keeps
// its checks whether or not a session has marked the writer as the sink of the call in
// progress: a wrong user2 is a fault, a user1 that names no live sink (one destroyed
// since it was last seen included) goes nowhere, and a live sink of another type still
// gets its call.
TEST(SinkRoutines, TheCharacterRoutinesDeliverOnlyToLiveSinks) {
    SOEmitCharFn typed = nullptr;
    // Picks the character routine out of the registrations for the text format, the one bound to
    // its writer type.
    for (const Registration& reg : registrationsFor(Format::text))
        if (reg.id == routineId(Routine::emitChar)) typed = reinterpret_cast<SOEmitCharFn>(reg.routine);
    ASSERT_NE(typed, nullptr);
    const auto shared = reinterpret_cast<SOEmitCharFn>(sinkRoutine(Routine::emitChar));
    // If both were the same function, the inner loop below would test one routine twice and prove
    // nothing about the other.
    ASSERT_NE(typed, shared);
    // Taking the sink by its base reference makes the compiler adjust the address, so the number
    // names the HostSink whatever the type of the sink passed.
    auto user1Of = [](HostSink& sink) { return reinterpret_cast<uintptr_t>(&sink); };

    // Two states and two routines make four rounds, each with its own writer, recorder and output,
    // and all with the same expected results.
    for (bool writerActive : {false, true})
        for (SOEmitCharFn emitChar : {shared, typed}) {
            SCOPED_TRACE(std::string(writerActive ? "the writer active" : "no sink active") +
                         (emitChar == typed ? ", the typed routine" : ", the shared routine"));
            std::ostringstream out;
            TextWriter writer(out, latin1());
            // Filled only in the rounds with an active writer. It is declared after the writer and
            // so destroyed before it, which ends the scope while its sink still exists.
            std::optional<ActiveSinkScope> active;
            if (writerActive) active.emplace(writer);
            RecordingHost other;
            const size_t strayBefore = strayCalls().count;
            emitChar('A', user1Of(writer), sinkCheckValue);
            emitChar('B', user1Of(writer), sinkCheckValue);
            // The writer still gets this character, which is why C appears in the expected ABCE
            // along with a fault.
            emitChar('C', user1Of(writer), 99);
            // For the typed routine this is a sink of another type than the one it was made for,
            // so the call has to take the general way to the recorder.
            emitChar('D', user1Of(other), sinkCheckValue);
            // Comes back to the writer after a call to another sink, so a routine that remembers
            // its last sink must notice the change both times.
            emitChar('E', user1Of(writer), sinkCheckValue);
            emitChar('F', sinkCheckValue, user1Of(writer));
            // Writes to the same stream as the first writer but is never finished; the short text
            // it was given does not reach the output, so no G is expected there.
            auto gone = std::make_unique<TextWriter>(out, latin1());
            const uintptr_t goneUser1 = user1Of(*gone);
            emitChar('G', goneUser1, sinkCheckValue);
            // The second call finds the sink as the one seen last, so that a remembered address
            // would be in use when the sink is destroyed.
            emitChar('G', goneUser1, sinkCheckValue);
            gone.reset();
            // The number is unchanged but its sink is gone. The call must be counted as stray and
            // must not touch the freed memory.
            emitChar('H', goneUser1, sinkCheckValue);

            ASSERT_TRUE(writer.finish());
            EXPECT_EQ(out.str(), "ABCE");
            EXPECT_EQ(writer.charactersDelivered(), 4u);
            EXPECT_EQ(writer.callsDelivered(), 4u);
            ASSERT_EQ(writer.faults().size(), 1u);
            EXPECT_EQ(writer.faults()[0],
                      "SOEmitChar 67 arrived with user2 99 instead of " + std::to_string(sinkCheckValue));
            EXPECT_EQ(toText(other.calls()), "SOEmitChar 68\n");
            // The two strays are F, whose user values were swapped, and H, whose sink was
            // destroyed.
            EXPECT_EQ(strayCalls().count, strayBefore + 2);
        }
}

// The sink of the call in progress may be destroyed inside that call, and another sink of
// another type may later stand at the same address: neither is taken for the one that was
// active.
TEST(SinkRoutines, AnActiveSinkDestroyedInItsCallIsActiveNoMore) {
    SOEmitCharFn typed = nullptr;
    for (const Registration& reg : registrationsFor(Format::text))
        if (reg.id == routineId(Routine::emitChar)) typed = reinterpret_cast<SOEmitCharFn>(reg.routine);
    ASSERT_NE(typed, nullptr);
    std::ostringstream out;
    auto writer = std::make_unique<TextWriter>(out, latin1());
    // Kept as a number because the pointer can no longer be asked for once the writer has been
    // reset.
    const auto user1 = reinterpret_cast<uintptr_t>(static_cast<HostSink*>(writer.get()));
    // This scope outlives its sink: the writer is destroyed below while it is active, and the
    // destructor of the scope runs only at the end of the test.
    ActiveSinkScope active(*writer);
    typed('A', user1, sinkCheckValue);
    writer.reset();
    const size_t strayBefore = strayCalls().count;
    // The address equals that of the sink that was active a moment ago, so this fails if
    // destroying a sink does not also end its being active.
    typed('B', user1, sinkCheckValue);
    EXPECT_EQ(strayCalls().count, strayBefore + 1);

    // Whatever the allocator hands out next, a recorder there gets its call as a recorder.
    auto recorder = std::make_unique<RecordingHost>();
    // The recorder may or may not stand at the old address, and the check holds in both cases. At
    // the same address, a routine that still trusted its old knowledge would treat the recorder as
    // a TextWriter.
    typed('C', reinterpret_cast<uintptr_t>(static_cast<HostSink*>(recorder.get())), sinkCheckValue);
    EXPECT_EQ(toText(recorder->calls()), "SOEmitChar 67\n");
}

TEST(ReadToEnd, TheHookSeesEachStopAndMayEndTheReading) {
    DocumentBuilder doc;
    // Two paragraph ends and an open last paragraph give two stops and then a document end, so
    // three reads are needed.
    doc.stream().text("A").bytes({code::paragraphEnd}).text("B").bytes({code::paragraphEnd}).text("C");
    const std::vector<uint8_t> file = doc.build();

    RecordingHost host;
    // Without a stop at each paragraph the reads would not return between paragraphs, and the hook
    // would have nothing to see.
    host.answerBreaksWith(RecordingHost::stopAtEveryParagraph());
    auto io = memoryHostIo(file);
    auto session = FilterSession::start(iwpkit::linkedFilter(), io->hostIo(), host, sinkRegistrations());
    ASSERT_TRUE(session);
    (*session)->open();
    // Copies of the saved state, one for each call of the hook, so that they can be compared after
    // the reading has moved on.
    std::vector<SaveArea> seen;
    auto reads = readToEnd(**session, {.betweenReads = [&](FilterSession& current, const SaveArea& saved)
                                           -> Result<FilterSession*> {
                                           seen.push_back(saved);
                                           // Returning the current session carries on with it. The
                                           // return type leaves room for a hook that hands back
                                           // another session to read from.
                                           return &current;
                                       }});
    ASSERT_TRUE(reads) << reads.error().message;
    EXPECT_EQ(*reads, 3u);
    // One fewer than the reads: the hook runs between two reads and not after the one that ends
    // the document.
    EXPECT_EQ(seen.size(), 2u);
    // The saved state must have moved on between the two stops.
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(host.documentEnds(), 1u);

    RecordingHost other;
    other.answerBreaksWith(RecordingHost::stopAtEveryParagraph());
    auto io2 = memoryHostIo(file);
    auto second = FilterSession::start(iwpkit::linkedFilter(), io2->hostIo(), other, sinkRegistrations());
    ASSERT_TRUE(second);
    (*second)->open();
    auto stopped = readToEnd(**second, {.betweenReads = [](FilterSession&, const SaveArea&) -> Result<FilterSession*> {
                                            // An error from the hook ends the reading, and
                                            // readToEnd passes it on as its own result.
                                            return Error{"enough"};
                                        }});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "enough");
    EXPECT_EQ(other.documentEnds(), 0u);
    // The error came at the first stop, so a second read never began.
    EXPECT_EQ((*second)->readStarts().size(), 1u);
}

TEST(TextWriter, OneParagraphPerLineATabPerTabABlankLineBetweenStreams) {
    // Each inner list holds the bytes of one text stream. In the case with streams A and B left
    // open, the first newline closes the paragraph of A and the second makes the blank line,
    // giving A, an empty line, and B with a newline of its own.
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
         {{code::formatLine, '1', ' ', code::tab, code::paragraphEnd, code::center, 'A', code::paragraphEnd}}, "A\n"},
        {"two streams", {{'A', code::paragraphEnd}, {'B', code::paragraphEnd}}, "A\n\nB\n"},
        {"a stream that does not end its paragraph", {{'A'}, {'B'}}, "A\n\nB\n"},
        {"three streams", {{'A', code::paragraphEnd}, {'B', code::paragraphEnd}, {'C'}}, "A\n\nB\n\nC\n"},
        {"nothing", {{}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentBuilder doc;
        for (const auto& s : c.streams) doc.stream().bytes(s);
        EXPECT_EQ(textOfFile(doc.build()), c.text);
    }
}

// The same bytes are read under two charsets. 0xE9 is é in Latin-1 but Θ in code page 437, 0xA3 is
// £ or ú, and 0x80 and 0xFF differ as well, so a writer that ignored its charset would fail one of
// the two.
TEST(TextWriter, CharactersGoThroughTheCharsetAsUtf8) {
    DocumentBuilder doc;
    doc.stream().bytes({'C', 'a', 'f', 0xE9, ' ', 0xA3, '2', ' ', 0x80, 0xFF, code::paragraphEnd});
    EXPECT_EQ(textOfFile(doc.build(), latin1()), "Caf\u00E9 \u00A32 \u0080\u00FF\n");
    EXPECT_EQ(textOfFile(doc.build(), cp437()), "Caf\u0398 \u00FA2 \u00C7\u00A0\n");

    std::ostringstream out;
    TextWriter writer(out, latin1());
    const auto u1 = reinterpret_cast<uintptr_t>(static_cast<HostSink*>(&writer));
    // Calls the routine directly, because a document is made of bytes and could not carry this
    // code. It lies one past the last Unicode code point, 0x10FFFF, and so has no UTF-8 form.
    reinterpret_cast<SOEmitCharFn>(sinkRoutine(Routine::emitChar))(0x110000, u1, sinkCheckValue);
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(out.str(), "\uFFFD") << "a code beyond a byte is no character of the document";
}

namespace {

// Counts what reaches it, and the bytes that had arrived by a given moment.
class CountingBuffer : public std::streambuf {
public:
    size_t received = 0;
    // Only block writes are measured; the single characters that arrive through overflow add to
    // the total alone.
    size_t largestWrite = 0;

protected:
    // Returning n tells the stream that the whole block was taken, though the bytes themselves are
    // dropped.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        received += static_cast<size_t>(n);
        largestWrite = std::max(largestWrite, static_cast<size_t>(n));
        return n;
    }
    // No put area is ever set, so a character written on its own comes here instead of waiting in
    // a buffer.
    int_type overflow(int_type c) override {
        received += 1;
        return c;
    }
};

// Fails every write.
class FullDevice : public std::streambuf {
protected:
    // Taking 0 of the n characters makes the ostream set its bad bit, which is how a writer can
    // find out that its output was lost.
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    // Returning eof reports the failure for single characters, so neither way of writing gets
    // through.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

}  // namespace

// A long document reaches the stream while it is converted, in pieces of bounded size,
// so what the writer holds does not grow with the document.
TEST(Writers, StreamALongDocumentInBoundedPieces) {
    DocumentBuilder doc;
    std::vector<uint8_t> text;
    // Runs until there are at least 400 * 1022 = 408800 bytes, several times the 128 KB allowed
    // for one write below, so a writer that kept it all for one piece would be caught.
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
        // Has to be read before finish(), which sends what is left; afterwards the two counts
        // could not be told apart.
        const size_t beforeFinish = buffer.received;
        ASSERT_TRUE((*writer)->finish());
        // More than nine tenths must have left the writer while the conversion ran, so it may hold
        // back only a small rest.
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
    // The conversion itself is expected to succeed, as convertInto checks; the lost output is
    // reported only by finish().
    convertInto(doc.build(), text);
    auto done = text.finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "cannot write the text");
    // A new stream over the same device, since the first one keeps its error state after the
    // failed write and would make this check pass by itself.
    std::ostream out2(&device);
    TraceWriter trace(out2);
    convertInto(doc.build(), trace);
    EXPECT_FALSE(trace.finish());
    std::ostream out3(&device);
    HtmlWriter html(out3, latin1());
    convertInto(doc.build(), html);
    auto htmlDone = html.finish();
    ASSERT_FALSE(htmlDone);
    // The HTML writer words its error differently from the text writer, so the two messages are
    // checked apart.
    EXPECT_EQ(htmlDone.error().message, "cannot write the output");
}

// The trace writer streams what the recording host records, in the same form.
TEST(TraceWriter, WritesTheRecordedTrace) {
    // Mixes a format line, centring, both kinds of tab, an indent, a run table and a second
    // stream, so that the trace holds more than characters and breaks.
    DocumentBuilder doc;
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
    EXPECT_EQ(out.str(), toText(host.calls()));
    // A second, separate way to the trace: this one guards against the writer and toText() being
    // wrong in the same manner.
    EXPECT_EQ(out.str(), iwpkit::convert(file).trace());
}

// The plain-text writer streams the bytes plainText() makes of the recorded calls: bytes
// above 127 unchanged, a tab per tab, a newline per paragraph end, nothing for a change
// of stream or code 171; in pieces of bounded size, and a failed write is reported.
TEST(PlainTextWriter, WritesThePlainTextOfTheRecordedCalls) {
    DocumentBuilder doc;
    doc.stream()
        .bytes({'a', 0xE9, 0xFF, code::tab, 'b', code::paragraphEnd, code::center, 'T', code::special, 'u'})
        .text(std::string(200000, 'x'))
        .bytes({code::paragraphEnd});
    doc.stream().text("second");
    const std::vector<uint8_t> file = doc.build();
    // The recorder supplies the expected result, so the same file is converted once into it and
    // once into each writer.
    RecordingHost host;
    convertInto(file, host);
    CountingBuffer buffer;
    std::ostream counted(&buffer);
    std::ostringstream out;
    PlainTextWriter writer(out);
    convertInto(file, writer);
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(out.str(), plainText(host.calls()));
    // The bytes 0xE9 and 0xFF come out as one byte each, unlike in TextWriter, which would make
    // two bytes of UTF-8 of them. The six bytes end with the newline of the first paragraph.
    EXPECT_EQ(out.str().substr(0, 6), "a\xE9\xFF\tb\n");

    // A second writer is needed because the counting buffer keeps no text: the first proves the
    // content, this one the size of the pieces. The 200000 characters cannot fit in one write of
    // 128 KB.
    PlainTextWriter bounded(counted);
    convertInto(file, bounded);
    ASSERT_TRUE(bounded.finish());
    // Equal totals show that splitting the text into pieces lost nothing and repeated nothing.
    EXPECT_EQ(buffer.received, out.str().size());
    EXPECT_LE(buffer.largestWrite, 128u * 1024);

    FullDevice device;
    std::ostream full(&device);
    PlainTextWriter failing(full);
    convertInto(file, failing);
    auto done = failing.finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "cannot write the text");
}

TEST(OutputFormats, NamesExtensionsAndWriters) {
    for (const FormatInfo& f : allFormats()) {
        SCOPED_TRACE(f.name);
        auto named = formatNamed(f.name);
        ASSERT_TRUE(named);
        EXPECT_EQ(*named, f.format);
        // Appended, not a chain of operator+: g++ 12 at -O3 reports a false -Wrestrict there.
        std::string extension = ".";
        // The text format is the one whose extension differs from its name: text becomes .txt,
        // while html becomes .html.
        extension += f.name == "text" ? std::string_view("txt") : f.name;
        EXPECT_EQ(f.extension, extension);
        ASSERT_TRUE(formatOfExtension(f.extension));
        // Checks the way back, so two formats that claimed the same extension would fail for one
        // of them.
        EXPECT_EQ(*formatOfExtension(f.extension), f.format);
        std::ostringstream out;
        auto writer = makeWriter(f.format, out, latin1());
        // pdf and docx are LibreOffice's export, which needs more than a stream.
        EXPECT_EQ(writer.ok(), isBuiltIn(f.format) && !isOfficeFormat(f.format));
        if (!writer) {
            // There are two reasons for having no writer, and the message must give the right one:
            // the format is built in but goes through LibreOffice, or it is not built in.
            EXPECT_NE(writer.error().message.find(isBuiltIn(f.format) ? "through LibreOffice" : "is not built in"),
                      std::string::npos);
        }
    }
    EXPECT_TRUE(isBuiltIn(Format::text));
    EXPECT_TRUE(isBuiltIn(Format::trace));
    EXPECT_TRUE(isBuiltIn(Format::html));
    EXPECT_FALSE(formatOfExtension(".doc"));
    auto unknown = formatNamed("doc");
    ASSERT_FALSE(unknown);
    // The message lists the known names in a fixed order, so adding or moving a format means
    // changing this line too.
    EXPECT_EQ(unknown.error().message, "unknown format 'doc' (known: odt, fodt, html, text, raw, trace, pdf, docx)");
}

namespace {

DocumentInfo describe(const std::vector<uint8_t>& file) {
    return describeDocument(readAtBytes(file), file.size());
}

}  // namespace

TEST(DocumentInfo, DescribesEachStream) {
    // The first stream is placed in blocks 3 and 1, against the order of the file, and the second
    // gets the free block 2. A description that walked the file in block order would mix them up.
    DocumentBuilder doc;
    doc.stream()
        .bytes({code::formatLine, '1', ' ', code::tab, code::paragraphEnd, 'A', code::formatLine, '2', code::tab,
                code::formatLine, code::paragraphEnd})
        .padTextTo(1500)
        .blocks({3, 1})
        .runs(5, {{0, 1}, {2, 18}});
    doc.stream().text("short");
    const DocumentInfo info = describe(doc.build());
    EXPECT_TRUE(info.problems.empty()) << info.problems.front();
    EXPECT_EQ(info.headerWords[0], 2);
    ASSERT_EQ(info.streams.size(), 2u);
    const StreamInfo& first = info.streams[0];
    EXPECT_EQ(first.firstBlock, 3);
    // The 1500 bytes of text are more than the 1022 that one block takes, so the chain needs both
    // of its blocks.
    EXPECT_EQ(first.chainBlocks, 2u);
    EXPECT_TRUE(first.endMarker);
    EXPECT_EQ(first.textBytes, 1500u);
    EXPECT_EQ(first.runPairs, 3u);
    EXPECT_EQ(first.runWindows, 1u);
    EXPECT_TRUE(first.runTableClosed);
    // The text holds the byte three times: at the start, after the A, and once more before that
    // second line has reached its paragraph end, which is the one not counted.
    EXPECT_EQ(first.formatLines, 2u) << "a 134 inside a format line starts none";
    EXPECT_EQ(info.streams[1].firstBlock, 2);
    EXPECT_EQ(info.streams[1].textBytes, 5u);
}

TEST(DocumentInfo, ListsTheProblemsOfADamagedFile) {
    struct Case {
        const char* what;
        // Damages a fresh builder. The first argument of link() is a position in the chain counted
        // from 0, so link(2, 1) on blocks 1, 2, 3 sends the last one back to block 1, and link(0,
        // 400) sends the first one out of the file.
        std::function<void(DocumentBuilder&)> make;
        std::vector<std::string> problems;
    } cases[] = {
        {"a cycle", [](DocumentBuilder& d) { d.stream().padTextTo(2500).blocks({1, 2, 3}).link(2, 1).withoutEndMarker(); },
         {"text stream 1: its chain loops back to block 1", "text stream 1: no end marker found"}},
        {"a chain that leaves the file", [](DocumentBuilder& d) { d.stream().padTextTo(1500).link(0, 400); },
         {"text stream 1: its chain leads to block 400, outside the file", "text stream 1: no end marker found"}},
        {"a chain that ends early",
         [](DocumentBuilder& d) { d.stream().padTextTo(1500).blocks({1, 2}).link(0, 0xFFFF); },
         {"text stream 1: its chain ends before the end marker", "text stream 1: no end marker found"}},
        {"no end marker", [](DocumentBuilder& d) { d.stream().text("abc").withoutEndMarker(); },
         {"text stream 1: its chain ends before the end marker", "text stream 1: no end marker found"}},
        {"a table without its closing pair",
         [](DocumentBuilder& d) { d.stream().text("abc").tableBytes({1, 2, 3, 4}); },
         {"text stream 1: its chain ends inside the run table", "text stream 1: its run table ends without the closing pair"}},
        {"a file cut short", [](DocumentBuilder& d) { d.stream().padTextTo(1500); d.truncate(2100); },
         {"text stream 1: the file ends inside block 2", "text stream 1: no end marker found"}},
        {"a stream list without streams", [](DocumentBuilder& d) { d.stream().text("a"); d.firstWord(0); },
         {"the header lists no text streams"}},
        {"streams that share a first block",
         [](DocumentBuilder& d) {
             d.stream().text("abc");
             d.stream().text("def");
             // Entries 1, 3 and 4 of this list name block 1, and those are the stream numbers in
             // the message. The second stream keeps block 2 and is not mentioned.
             d.blockList({1, 2, 1, 1});
         },
         {"the header lists block 1 as the first block of text streams 1, 3 and 4; each listing converts the same "
          "text again"}},
        {"one first block listed 254 times",
         [](DocumentBuilder& d) {
             d.stream().text("abc");
             // The two header blocks and the 252 in the list make 254 listings. The message names
             // the first three and counts the other 251, so its length does not grow with the
             // list.
             d.headerBlocks(1, 1).blockList(std::vector<uint16_t>(252, 1), std::nullopt);
         },
         {"the header lists block 1 as the first block of text streams 1, 2, 3 and 251 more; each listing converts "
          "the same text again"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentBuilder doc;
        c.make(doc);
        // Compares the whole list, so an extra problem, a missing one or another order fails the
        // case.
        EXPECT_EQ(describe(doc.build()).problems, c.problems);
    }
}

TEST(WangProbe, TellsWangIwpFilesFromOthers) {
    auto probe = [](const std::vector<uint8_t>& file) { return probeWangIwp(readAtBytes(file), file.size()); };
    DocumentBuilder good;
    good.stream().text("a");
    EXPECT_TRUE(probe(good.build()).isWangIwp);
    EXPECT_EQ(probe({}).reason, "the file is empty");
    // A file of 1024 bytes has room for the header block and nothing after it.
    EXPECT_EQ(probe(std::vector<uint8_t>(1024, 1)).reason, "the file is shorter than a header block and one text block");
    EXPECT_EQ(probe(std::vector<uint8_t>(3000, 'x')).reason, "it looks like a text file");
    std::vector<uint8_t> binary(3000, 0x78);
    // With the zero byte in front the file no longer passes for text, and the probe gets as far as
    // the header. There two bytes 0x78 make the word 0x7878, which is 30840, the block named in
    // the reason.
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
    // Writes block 1 into the 255 words at offsets 260 to 768. Setting the one at 264 to 0
    // afterwards leaves 254 entries, and the word at 770 is the 255th, whose block 30000 lies far
    // outside the file and must not matter.
    for (uint32_t at = 260; at < 770; at += 2) full.pokeWord(at, 1);
    full.pokeWord(264, 0).pokeWord(770, 30000);
    EXPECT_TRUE(probe(full.build()).isWangIwp) << probe(full.build()).reason;
}

// A copy cut short is a damaged document, and says what it lost; a file whose header
// would only pass by that reading, but whose first bytes are another kind's, is refused.
TEST(WangProbe, TakesADocumentCutShortAndRefusesOtherKinds) {
    auto probe = [](const std::vector<uint8_t>& file) { return probeWangIwp(readAtBytes(file), file.size()); };
    DocumentBuilder two;
    // The 1500 characters fill blocks 1 and 2, so the second stream starts in block 3 and is the
    // first to lose its start when the file is cut.
    two.stream().text(std::string(1500, 'a'));
    two.stream().text("b");
    const std::vector<uint8_t> whole = two.build();
    ASSERT_TRUE(probe(whole).isWangIwp);
    // The uncut document must give no notice of a loss, or the cases below would prove little.
    ASSERT_TRUE(probe(whole).truncated.empty());
    // The block in which the file ends is the size divided by 1024: 3000 gives 2, 1500 gives 1 and
    // 600 gives 0. In the last case even block 1 is gone, so the message names that one instead of
    // block 3.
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
    // Fills the rest of the list with block 40, which starts at byte 40960 of a file of 1500. No
    // word that could end the list is left, so this cannot be a good list that merely lost its
    // blocks.
    for (uint32_t at = 270; at < 1000; at += 2) endless.pokeWord(at, 40);
    EXPECT_FALSE(probe(endless.build()).isWangIwp);
    DocumentBuilder inHeader;
    inHeader.stream().text("a");
    // Block 0 is the header itself, where no text stream can begin, so being cut short does not
    // explain this list.
    inHeader.blockList({0, 40});
    EXPECT_FALSE(probe(inHeader.build()).isWangIwp);
    // At 267 bytes the file stops in the middle of a word of the list, so there is no complete
    // list to judge by.
    EXPECT_FALSE(probe(std::vector<uint8_t>(whole.begin(), whole.begin() + 267)).isWangIwp);

    // The same cut document under other kinds' first bytes.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + 1500);
    // The 1500-byte cut passes as a shortened document in the cases above, so the first bytes
    // written over it are what makes the probe refuse it here.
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
        // Overwrites only the opening bytes and leaves the size and the block list as they were.
        std::copy(k.start.begin(), k.start.end(), file.begin());
        const ProbeResult r = probe(file);
        EXPECT_FALSE(r.isWangIwp);
        EXPECT_EQ(r.looksLike, k.looksLike);
        EXPECT_EQ(r.reason, "it looks like " + k.looksLike);
    }
}
