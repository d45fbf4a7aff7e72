// Resuming at a saved position: a copy taken right after VwStreamOpen, restoring into the
// instance that took the copy, the exact run window of long tables, the fields taken as
// restored, and position fields that the filter cannot have left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "boundary/filter_proc.h"
#include "input/local_stream.h"
#include "tests/kit/document_generator.h"
#include "tests/kit/harness.h"
#include "tests/text/conversion_driver.h"
#include "tests/text/trace_text.h"

using namespace iwp;

using namespace iwpkit;
using namespace iwptext;

namespace {

constexpr size_t maxReads = 10000;

struct RunWindow {
    int8_t top;
    std::vector<uint8_t> pairs;
    std::vector<uint32_t> offsets;  // recorded offsets of the windows below the one in memory
};

RunWindow windowOf(const FilterProc* p) {
    RunWindow w{p->save.runStackTop, {}, {}};
    const auto* bytes = reinterpret_cast<const uint8_t*>(p->runPairs);
    w.pairs.assign(bytes, bytes + sizeof p->runPairs);
    for (int k = 0; k <= p->save.runStackTop && k < 20; ++k) w.offsets.push_back(p->runWindowOffsets[k]);
    return w;
}

// A format line, then paragraphs over a run table of two windows; a second stream.
std::vector<uint8_t> twoWindowDocument() {
    DocumentBuilder doc;
    std::vector<uint8_t> text = {134, 49, 130, 131, 'A', 131};
    std::vector<uint8_t> more = letterParagraphs(400, 3);
    text.insert(text.end(), more.begin(), more.end());
    doc.stream().bytes(text).tableBytes(runTableBytes(150, 2, 4));
    doc.stream().text("second");
    return doc.build();
}

}  // namespace

TEST(Resumption, CopyTakenRightAfterOpenResumesAtTheFirstByte) {
    const std::vector<uint8_t> file = crossingTableDocument(300);
    DrivenConversion plain = convertStoppingAtParagraphs(file, maxReads);
    ASSERT_TRUE(plain.ended);

    Harness first(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
    first.session().open();
    SaveArea atOpen = first.session().save();

    Harness resumed(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
    resumed.session().open();
    resumed.session().resume(atOpen);
    EXPECT_EQ(resumed.proc()->save.runIndex, first.proc()->save.runIndex);
    EXPECT_EQ(resumed.proc()->save.runRemaining, first.proc()->save.runRemaining);
    EXPECT_EQ(currentOffset(resumed.stream()), currentOffset(first.stream()));
    ASSERT_TRUE(resumed.session().readToEnd(maxReads).ok());
    EXPECT_EQ(firstDifference(plain.calls, resumed.host().calls()), "");
}

// A copy may be restored any number of times into the instance that took it, after that
// instance has read on to the end: each restore goes on exactly as the first reading did
// from that position, its text crossing the same block ends again.
TEST(Resumption, RestoringIntoTheSameInstanceRepeatsTheContinuation) {
    const std::vector<uint8_t> file = crossingTableDocument(450);
    DrivenConversion plain = convertStoppingAtParagraphs(file, maxReads);
    ASSERT_TRUE(plain.ended);
    ASSERT_GT(plain.saved.size(), 20u);

    Harness h(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
    h.session().open();
    ASSERT_TRUE(h.session().readToEnd(maxReads).ok());
    for (size_t k : {size_t{0}, plain.saved.size() / 2, size_t{3}, plain.saved.size() - 1}) {
        SCOPED_TRACE(k);
        h.host().clearCalls();
        const size_t endsBefore = h.host().documentEnds();
        h.session().resume(plain.saved[k]);
        ASSERT_TRUE(h.session().readToEnd(maxReads).ok());
        EXPECT_EQ(h.host().documentEnds(), endsBefore + 1);
        // saved[k] was taken before read k + 1.
        std::span<const HostCall> rest = std::span<const HostCall>(plain.calls).subspan(plain.readStarts[k + 1]);
        EXPECT_EQ(firstDifference(rest, h.host().calls()), "");
    }
}

// At every paragraph end the resumed instance holds the window that the reading instance
// held, with the offsets below it and the same stack top, and the conversion goes on
// exactly as the uninterrupted one: for a table whose windows span a block end, and for
// one of more than 20 windows, whose last window is in memory while the stack top is 18.
TEST(Resumption, RebuildsTheRunWindowThatWasInMemory) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::set<int> topsToMeet;
    } cases[] = {
        {"windows across a block end", crossingTableDocument(450), {-1, 0, 1, 2, 3}},
        {"more than 20 windows", selfLinkedLongTableDocument(2150), {18, 17, 16, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrivenConversion plain = convertStoppingAtParagraphs(c.file, maxReads);
        DrivenConversion resumed = convertResumingAtParagraphs(c.file, maxReads);
        ASSERT_TRUE(plain.ended && resumed.ended);
        EXPECT_EQ(firstDifference(plain.calls, resumed.calls), "");
        size_t attributeCalls = 0;
        for (const HostCall& call : plain.calls)
            if (call.routine == iwphost::Routine::setFormat && call.args[0] == 8) ++attributeCalls;
        EXPECT_GT(attributeCalls, 100u) << "the runs must change attributes for the test to mean anything";

        // The windows themselves, compared at every stop.
        Harness reading(c.file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
        reading.session().open();
        std::set<int> topsMet;
        size_t stops = 0;
        auto compareWindows = [&](iwphost::FilterSession& current,
                                  const SaveArea& saved) -> iwphost::Result<iwphost::FilterSession*> {
            Harness fresh(c.file);
            fresh.session().open();
            fresh.session().resume(saved);
            RunWindow want = windowOf(current.proc());
            RunWindow got = windowOf(fresh.proc());
            topsMet.insert(want.top);
            stops += 1;
            if (got.top != want.top || got.pairs != want.pairs || got.offsets != want.offsets)
                return iwphost::Error{"the rebuilt run window differs after stop " + std::to_string(stops)};
            return &current;
        };
        auto reads = iwphost::readToEnd(reading.session(), {.maxReads = maxReads, .betweenReads = compareWindows});
        ASSERT_TRUE(reads.ok()) << reads.error().message;
        for (int top : c.topsToMeet) EXPECT_EQ(topsMet.count(top), 1u) << "stack top " << top << " never met";
    }
}

// A save area whose docIndex, runIndex or runStackTop the filter cannot have left, or
// whose runStackTop names no window of the table, reads as the end of the document.
TEST(Resumption, ForeignPositionFieldsEndTheDocument) {
    const std::vector<uint8_t> file = twoWindowDocument();

    Harness reading(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
    reading.session().open();
    reading.session().read();
    const SaveArea good = reading.session().save();
    ASSERT_EQ(static_cast<int8_t>(good[14]), 0) << "the second window is in memory";
    // What the next read announces before it reports the end: the format line, the
    // attributes that are on, alignment 1 and no indent.
    std::string opening = plainStops({432}) + lineSpacing(240);
    const int ids[] = {2, 4, 5, 11, 10};
    for (int k = 0; k < 5; ++k)
        if (good[24 + static_cast<size_t>(k)] != 0) opening += "SOSetFormat 8 " + std::to_string(ids[k]) + " 1 0\n";
    opening += plainOpening;

    struct Case {
        const char* field;
        size_t offset;
        size_t width;
        int32_t value;
        bool marked = true;  // false: a value the filter leaves, kept as it is
    } cases[] = {
        {"docIndex", 12, 2, -1},      {"docIndex", 12, 2, 3},        {"docIndex", 12, 2, 32767},
        {"docIndex", 12, 2, -32768},  {"docIndex", 12, 2, 2, false}, {"runIndex", 15, 1, -1},
        {"runIndex", 15, 1, 100},     {"runIndex", 15, 1, 127},      {"runIndex", 15, 1, -128},
        {"runStackTop", 14, 1, -2},   {"runStackTop", 14, 1, 19},    {"runStackTop", 14, 1, 127},
        {"runStackTop", 14, 1, -128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " = " << c.value);
        SaveArea area = good;
        std::memcpy(area.data() + c.offset, &c.value, c.width);
        Harness h(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
        h.session().open();
        h.session().resume(area);
        EXPECT_EQ(h.proc()->save.docIndex, 2);
        if (c.marked) {
            EXPECT_EQ(h.proc()->save.runIndex, 0);
            EXPECT_EQ(h.proc()->save.runStackTop, -1);
        }
        for (int k = 0; k < 2; ++k) {
            h.host().clearCalls();
            h.session().read();
            EXPECT_EQ(toText(h.host().calls()), opening + "SOEmitBreak 2 0\n");
        }
    }

    // The same area unchanged goes on with the text.
    Harness h(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
    h.session().open();
    h.session().resume(good);
    h.session().read();
    reading.host().clearCalls();
    reading.session().read();
    EXPECT_EQ(toText(h.host().calls()), toText(reading.host().calls()));
    EXPECT_NE(toText(h.host().calls()), opening + "SOEmitBreak 2 0\n");
}

// Stack tops the filter leaves (-1 to 18) that name a window this table does not have:
// the text goes on from the saved offset all the same, the current run to its end and
// then without attributes.
TEST(Resumption, AWindowTheTableLacksGoesOnWithTheTextWithoutAttributes) {
    const std::vector<uint8_t> file = twoWindowDocument();
    const DrivenConversion reference = convertStoppingAtParagraphs(file, maxReads);
    ASSERT_TRUE(reference.ended);
    ASSERT_GE(reference.saved.size(), 2u);
    const SaveArea good = reference.saved[0];
    ASSERT_EQ(static_cast<int8_t>(good[14]), 0);
    const std::string rest = iwphost::textOf(std::span(reference.calls).subspan(reference.readStarts[1]));

    for (int8_t top : {1, 18}) {
        SCOPED_TRACE(int(top));
        SaveArea area = good;
        area[14] = static_cast<uint8_t>(top);
        Harness h(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
        h.session().open();
        h.session().resume(area);
        EXPECT_EQ(h.proc()->save.docIndex, 0);
        EXPECT_EQ(h.proc()->save.runStackTop, -1);
        EXPECT_EQ(h.proc()->save.curAttr, 0);
        for (size_t reads = 0; h.host().documentEnds() == 0 && reads < maxReads; ++reads) h.session().read();
        ASSERT_EQ(h.host().documentEnds(), 1u);
        EXPECT_EQ(iwphost::textOf(h.host().calls()), rest);
        // Once the restored run is used up, the rest of the stream carries no attribute.
        const int16_t restoredRun = static_cast<int16_t>(good[16] | good[17] << 8);
        int chars = 0;
        for (const ContentCall& c : contentInContext(h.host().calls())) {
            if (c.call == HostCall::emitSpecial(4)) break;
            if (c.call.routine != iwphost::Routine::emitChar) continue;
            if (++chars > restoredRun + 1) {
                ASSERT_EQ(c.attributes, 0u) << "character " << chars;
            }
        }
        EXPECT_GT(chars, restoredRun + 1);
    }
}

// Fields the filter takes as restored, without a check: the attribute bytes (announced
// in the order 2, 4, 5, 11, 10, even all five at once), the alignment and the indent. The
// run's attribute code is not among them: it comes from the rebuilt window.
TEST(Resumption, RestoredStateIsAnnouncedAndTheRunsAttributeRebuilt) {
    const std::vector<uint8_t> file = crossingTableDocument(300);
    Harness reading(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
    reading.session().open();
    reading.session().read();
    const SaveArea good = reading.session().save();

    SaveArea area = good;
    for (size_t k = 24; k <= 28; ++k) area[k] = 1;
    area[29] = 3;
    const int32_t indent = 1296;
    std::memcpy(area.data() + 32, &indent, 4);
    const int16_t wrongAttr = 0x55;
    std::memcpy(area.data() + 22, &wrongAttr, 2);

    Harness h(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
    h.session().open();
    h.session().resume(area);
    EXPECT_EQ(h.proc()->save.curAttr, reading.proc()->save.curAttr);
    h.session().read();
    std::span<const HostCall> calls = h.host().calls();
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ(toText(calls.first(7)),
              lines({"SOSetFormat 8 2 1 0", "SOSetFormat 8 4 1 0", "SOSetFormat 8 5 1 0", "SOSetFormat 8 11 1 0",
                     "SOSetFormat 8 10 1 0", "SOSetFormat 12 3 0 0", "SOSetFormat 13 1296 0 1296"}));
}

// A table of more than 20 windows leaves stack tops up to 18: 19 and 20 are foreign even
// though the table has windows of those numbers.
TEST(Resumption, StackTopAbove18EndsTheDocumentEvenForALongTable) {
    const std::vector<uint8_t> file = selfLinkedLongTableDocument(2150);
    Harness reading(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
    reading.session().open();
    reading.session().read();
    const SaveArea good = reading.session().save();
    ASSERT_EQ(static_cast<int8_t>(good[14]), 18);
    for (int8_t top : {19, 20}) {
        SCOPED_TRACE(int(top));
        SaveArea area = good;
        area[14] = static_cast<uint8_t>(top);
        Harness h(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
        h.session().open();
        h.session().resume(area);
        EXPECT_EQ(h.proc()->save.runStackTop, -1);
        EXPECT_EQ(h.proc()->save.docIndex, 1);
        h.session().read();
        ASSERT_FALSE(h.host().calls().empty());
        EXPECT_EQ(h.host().calls().back(), HostCall::emitBreak(2));
        EXPECT_EQ(h.host().paragraphBreaks(), 0u);
    }
}
