// A text stream never enters a block twice. A block is entered by a link above 0, or by
// going on to the block that follows in the file after a link of 0 or below (or the end
// of a chain before the stream's end marker). Where reading would enter a block the
// stream has entered already, the block's last byte still goes out and the stream ends
// as at its end marker: the next stream starts, or the document ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "boundary/filter_proc.h"
#include "tests/kit/harness.h"

namespace {

using iwphost::HostCall;
using iwphost::RecordingHost;
using iwphost::Routine;
using iwpkit::DocumentBuilder;

constexpr size_t content = 1022;

std::string block(char c) { return std::string(content, c); }
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The content of a block written over the builder's file, with its link word.
void pokeBlock(DocumentBuilder& doc, int32_t number, const std::string& text, uint16_t link) {
    const uint32_t at = static_cast<uint32_t>(number) * 1024;
    doc.pokeBytes(at, bytesOf(text));
    doc.pokeWord(at + 1022, link);
}

// The characters of each text stream as the host received them, a paragraph end as a
// line end. The streams are told apart by SOEmitSpecial(4); each later stream begins
// with the paragraph end that the change of stream brings.
std::vector<std::string> streamsOf(std::span<const HostCall> calls) {
    std::vector<std::string> streams(1);
    for (const HostCall& c : calls) {
        if (c == HostCall::emitSpecial(4)) streams.emplace_back();
        else if (c.routine == Routine::emitChar) streams.back() += static_cast<char>(c.args[0]);
        else if (c == HostCall::emitBreak(1)) streams.back() += '\n';
    }
    return streams;
}

void expectOneEndLast(std::span<const HostCall> calls) {
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), HostCall::emitBreak(2));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), HostCall::emitBreak(2)), 1);
}

std::string letters(size_t blocks) {
    std::string s;
    for (size_t k = 0; k < blocks; ++k) s += block(static_cast<char>('a' + k % 26));
    return s;
}

TEST(EnteredBlocks, EachStreamReadsEveryBlockItEntersOnceAndEnds) {
    struct Case {
        std::string what;
        std::function<void(DocumentBuilder&)> layout;
        std::vector<std::string> streams;
    };
    std::vector<Case> cases = {
        {"a block that links to itself",
         [](DocumentBuilder& d) {
             d.stream().blocks({1}).bytes(bytesOf(block('a'))).withoutEndMarker().tableBytes({}).link(0, 1);
         },
         {block('a')}},
        {"forty blocks, the last linking back to the first",
         [](DocumentBuilder& d) {
             std::vector<int16_t> chain;
             for (int16_t b = 1; b <= 40; ++b) chain.push_back(b);
             d.stream().blocks(chain).bytes(bytesOf(letters(40))).withoutEndMarker().tableBytes({}).link(39, 1);
         },
         {letters(40)}},
        {"a 0x1F last before the repeated block is not paired with its first byte 0xFF",
         [](DocumentBuilder& d) {
             const std::string text = "\xFF" + std::string(content - 2, 'b') + "\x1F";
             d.stream().blocks({1}).bytes(bytesOf(text)).withoutEndMarker().tableBytes({}).link(0, 1);
         },
         {std::string("\xFF").append(content - 2, 'b').append("\n")}},
        {"a cycle in the first of three streams",
         [](DocumentBuilder& d) {
             d.stream().blocks({1, 2}).bytes(bytesOf(letters(2))).withoutEndMarker().tableBytes({}).link(1, 1);
             d.stream().text("second");
             d.stream().text("third");
         },
         {letters(2), "\nsecond", "\nthird"}},
        {"a cycle closed by going on: 2 ends its chain, 3 links to 1, 1 links to 0",
         [](DocumentBuilder& d) {
             d.stream().blocks({2}).bytes(bytesOf(block('b'))).withoutEndMarker().tableBytes({});
             pokeBlock(d, 3, block('c'), 1);
             pokeBlock(d, 1, block('a'), 0);
         },
         {block('b') + block('c') + block('a')}},
        {"past block 32767 and back by a link: 32767, 32768, 32769, 32766, then 32767 again",
         [](DocumentBuilder& d) {
             d.stream().blocks({32767}).bytes(bytesOf(block('a'))).withoutEndMarker().tableBytes({}).link(0, 0);
             pokeBlock(d, 32768, block('b'), 0xFFFF);
             pokeBlock(d, 32769, block('c'), 32766);
             pokeBlock(d, 32766, block('d'), 0);
             // The chain walk ends in block 0, where the run table is looked for first.
             d.pokeBytes(0, {0x1F, 0xFF, 0, 0xFF});
         },
         {block('a') + block('b') + block('c') + block('d')}},
    };
    // A chain that ends before the stream's end marker, by a link of 0 or below: the text
    // reads on into the following blocks, to the next stream's end marker or to the end
    // of the data.
    for (uint16_t link : {uint16_t{0xFFFE}, uint16_t{0}, uint16_t{0xFFFF}}) {
        const std::string name = "link " + std::to_string(static_cast<int16_t>(link));
        cases.push_back(
            {name + ", reading on into the next stream up to its end marker",
             [link](DocumentBuilder& d) {
                 d.stream().blocks({1}).bytes(bytesOf(block('a'))).withoutEndMarker().tableBytes({}).link(0, link);
                 d.stream().text("second");
             },
             {block('a') + "second", "\nsecond"}});
        cases.push_back(
            {name + ", reading on to the end of the data",
             [link](DocumentBuilder& d) {
                 d.stream().blocks({1}).bytes(bytesOf(block('a'))).withoutEndMarker().tableBytes({}).link(0, link);
                 pokeBlock(d, 2, block('b'), 0xFFFF);
                 d.truncate(2 * 1024 + 1000);
             },
             {block('a') + block('b').substr(0, 1000)}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentBuilder doc;
        c.layout(doc);
        const std::vector<uint8_t> file = doc.build();
        iwpkit::Conversion whole = iwpkit::convert(file);
        expectOneEndLast(whole.calls);
        EXPECT_EQ(streamsOf(whole.calls), c.streams);
        iwpkit::Conversion stopping = iwpkit::convert(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
        EXPECT_EQ(stopping.calls.back(), HostCall::emitBreak(2));
        EXPECT_EQ(streamsOf(stopping.calls), c.streams);
    }
}

// After the last stream's end at a repeated block the document stays ended.
TEST(EnteredBlocks, TheDocumentStaysEndedAfterARepeatEndsTheLastStream) {
    DocumentBuilder doc;
    doc.stream().blocks({1}).bytes(bytesOf(block('a'))).withoutEndMarker().tableBytes({}).link(0, 1);
    iwpkit::Harness h(doc.build());
    h.session().open();
    h.session().read();
    EXPECT_EQ(h.proc()->save.docIndex, h.proc()->docCount);
    h.host().clearCalls();
    h.session().read();
    EXPECT_EQ(streamsOf(h.host().calls()), std::vector<std::string>{""});
    expectOneEndLast(h.host().calls());
}

// A format line that runs from the first stream's looping chain on into the second
// stream. Read with the text, it takes the tab marks of both; re-read at the opening of
// a later read, it stays in its own stream and ends where the loop comes back, as at the
// end of the data. The text around it is not touched by the re-read.
TEST(EnteredBlocks, AReReadFormatLineEndsWhereItsBlocksLoop) {
    std::vector<uint8_t> first = {'A', 131, 134, '1', 130};
    first.resize(2 * content, 'x');  // 'x' counts no column
    DocumentBuilder doc;
    doc.stream().blocks({1, 2}).bytes(first).withoutEndMarker().tableBytes({}).link(1, 1);
    doc.stream().bytes({' ', ' ', 130, 131, 'B', 131, 'C', 131});
    const std::vector<uint8_t> file = doc.build();

    iwpkit::Conversion stopping = iwpkit::convert(
        file, {.breakAnswer = RecordingHost::stopAtEveryParagraph(), .announceSection = false});
    expectOneEndLast(stopping.calls);
    ASSERT_EQ(stopping.reads(), 4u);
    const auto stops = [](const std::vector<int32_t>& twips) {
        std::vector<HostCall> calls = {HostCall::setFormat(21, 0, 0, 0)};
        for (int32_t t : twips) calls.push_back(HostCall::emitTabStop(1, 0, 32, t));
        calls.push_back(HostCall::setFormat(23, 0, 0, 0));
        calls.push_back(HostCall::setLineSpacing(3, 240));
        return calls;
    };
    // Read with the text: stop 1 in the first stream, then columns 2 to 4 in the second.
    const std::span<const HostCall> second = stopping.callsOfRead(1);
    const std::vector<HostCall> both = stops({432, 864});
    EXPECT_NE(std::search(second.begin(), second.end(), both.begin(), both.end()), second.end());
    // Each later read opens with the re-read line: its first stream's stop alone.
    const std::vector<HostCall> own = stops({432});
    for (size_t read : {2, 3}) {
        SCOPED_TRACE(read);
        const std::span<const HostCall> calls = stopping.callsOfRead(read);
        ASSERT_GE(calls.size(), own.size());
        EXPECT_EQ(std::vector<HostCall>(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(own.size())), own);
    }
    EXPECT_EQ(streamsOf(stopping.calls), (std::vector<std::string>{"A\n", "B\nC\n"}));
    iwpkit::Conversion whole = iwpkit::convert(file);
    EXPECT_EQ(streamsOf(whole.calls), streamsOf(stopping.calls));
}

// A resumed position is where its stream begins again: the block that holds it counts as
// entered, and the map holds nothing else. In a fresh instance a loop therefore gives
// again the text of the blocks read before the save, once: the save area cannot carry
// the map.
TEST(EnteredBlocks, AResumedPositionEntersItsBlockAfresh) {
    const std::string first = "A\x83" + std::string(content - 2, 'a');
    const std::string second = "B\x83" + std::string(content - 2, 'b');
    struct Case {
        const char* what;
        std::vector<int16_t> chain;
        std::string content;
        std::string afterResuming;
    } cases[] = {
        {"one block that links to itself, resumed after its first paragraph",
         {1},
         first,
         std::string(content - 2, 'a')},
        {"1 -> 2 -> 1, resumed in block 2",
         {1, 2},
         first + second,
         std::string(content - 2, 'b') + first.substr(0, 1) + "\n" + first.substr(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentBuilder doc;
        doc.stream()
            .blocks(c.chain)
            .bytes(bytesOf(c.content))
            .withoutEndMarker()
            .tableBytes({})
            .link(c.chain.size() - 1, 1);
        const std::vector<uint8_t> file = doc.build();
        iwpkit::Harness reading(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
        reading.session().open();
        for (size_t k = 0; k < c.chain.size(); ++k) reading.session().read();
        const iwphost::SaveArea saved = reading.session().save();

        iwpkit::Harness fresh(file);
        fresh.session().open();
        fresh.session().resume(saved);
        fresh.session().read();
        expectOneEndLast(fresh.host().calls());
        EXPECT_EQ(streamsOf(fresh.host().calls()), std::vector<std::string>{c.afterResuming});
    }
}

}  // namespace
