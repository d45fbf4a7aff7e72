// Attribute codes of the run table become SOSetFormat(8, id, on/off) calls: directly on
// an instance with a recording host, and through the decoder, which re-sends attributes
// at the start of each read and switches 10 and 11 off at every paragraph end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "boundary/filter_proc.h"
#include "input/local_stream.h"
#include "tests/kit/harness.h"
#include "tests/text/conversion_driver.h"
#include "text/char_attributes.h"

using namespace iwp;

using namespace iwpkit;
using iwptext::lines;

namespace {

// The five state bytes, in the order 2, 4, 5, 11, 10.
struct AttrState {
    uint8_t a2, a4, a5, a11, a10;
};
constexpr AttrState allOff{0, 0, 0, 0, 0};
constexpr AttrState allOn{1, 1, 1, 1, 1};

void setState(FilterProc* p, AttrState s) {
    p->save.attr2On = s.a2;
    p->save.attr4On = s.a4;
    p->save.attr5On = s.a5;
    p->save.attr11On = s.a11;
    p->save.attr10On = s.a10;
}

AttrState stateOf(const FilterProc* p) {
    return {p->save.attr2On, p->save.attr4On, p->save.attr5On, p->save.attr11On, p->save.attr10On};
}

bool isOn(AttrState s, int id) {
    switch (id) {
        case 2: return s.a2;
        case 4: return s.a4;
        case 5: return s.a5;
        case 11: return s.a11;
        default: return s.a10;
    }
}

std::string call(int id, int on) { return "SOSetFormat 8 " + std::to_string(id) + " " + std::to_string(on) + " 0\n"; }

// An instance with the recording host attached and nothing opened.
struct AttributeBench {
    Harness h{std::vector<uint8_t>{}, {}};

    std::string apply(int16_t code) {
        h.host().clearCalls();
        h.proc()->save.curAttr = code;
        applyRunAttribute(h.proc());
        return iwphost::toText(h.host().calls());
    }
};

// What each code stands for, in switch-on order, as the file format defines it.
const std::map<int, std::vector<int>>& attributesOfCode() {
    static const std::map<int, std::vector<int>> table = {
        {1, {4}},         {2, {5}},         {3, {11}},     {4, {11, 4}},     {5, {11, 5}},     {6, {10}},
        {7, {10, 4}},     {8, {10, 5}},     {18, {2}},     {19, {2, 4}},     {20, {2, 5}},     {21, {2, 11}},
        {22, {2, 11, 4}}, {23, {2, 11, 5}}, {24, {2, 10}}, {25, {2, 10, 4}}, {26, {2, 10, 5}},
    };
    return table;
}

}  // namespace

TEST(ApplyRunAttribute, SwitchesOnInTableOrderThenOffInFixedOrder) {
    struct Case {
        const char* name;
        AttrState before;
        int16_t code;
        std::string calls;
    } cases[] = {
        {"22 from all off", allOff, 22, call(2, 1) + call(11, 1) + call(4, 1)},
        {"25 from all off", allOff, 25, call(2, 1) + call(10, 1) + call(4, 1)},
        {"26 from all off", allOff, 26, call(2, 1) + call(10, 1) + call(5, 1)},
        {"0 from all on", allOn, 0, call(2, 0) + call(4, 0) + call(5, 0) + call(11, 0) + call(10, 0)},
        {"12 from all on keeps 2", allOn, 12, call(4, 0) + call(5, 0) + call(11, 0) + call(10, 0)},
        {"7 from all on", allOn, 7, call(2, 0) + call(5, 0) + call(11, 0)},
        {"4 after 5", {0, 0, 1, 1, 0}, 4, call(4, 1) + call(5, 0)},
        {"255 from all on keeps 2", allOn, 255, call(4, 0) + call(5, 0) + call(11, 0) + call(10, 0)},
        {"a negative code is below 9", allOn, -3, call(2, 0) + call(4, 0) + call(5, 0) + call(11, 0) + call(10, 0)},
        {"23 with 2 already on", {1, 1, 0, 0, 0}, 23, call(11, 1) + call(5, 1) + call(4, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttributeBench bench;
        setState(bench.h.proc(), c.before);
        EXPECT_EQ(bench.apply(c.code), c.calls);
    }
}

TEST(ApplyRunAttribute, SameCodeTwiceSendsNothingTheSecondTime) {
    AttributeBench bench;
    for (int16_t code : {1, 4, 8, 22, 26, 19}) {
        SCOPED_TRACE(code);
        setState(bench.h.proc(), allOff);
        EXPECT_NE(bench.apply(code), "");
        EXPECT_EQ(bench.apply(code), "");
    }
}

// Every code from a handful of starting states against the format's table: the host
// ends up with the code's attributes (codes without meaning leave attribute 2 alone),
// and each change is sent once, switch-ons first.
TEST(ApplyRunAttribute, EveryCodeLeavesTheHostWithTheCodesAttributes) {
    const AttrState starts[] = {allOff,          allOn,           {1, 0, 0, 0, 0}, {0, 1, 0, 0, 0},
                                {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}, {1, 0, 1, 0, 1}};
    AttributeBench bench;
    for (int code = 0; code <= 255; ++code) {
        auto it = attributesOfCode().find(code);
        const std::vector<int> wanted = it == attributesOfCode().end() ? std::vector<int>{} : it->second;
        for (const AttrState& start : starts) {
            SCOPED_TRACE(testing::Message() << "code " << code << " from " << int(start.a2) << int(start.a4)
                                            << int(start.a5) << int(start.a11) << int(start.a10));
            setState(bench.h.proc(), start);
            std::string expected;
            for (int id : wanted)
                if (!isOn(start, id)) expected += call(id, 1);
            for (int id : {2, 4, 5, 11, 10}) {
                bool keep = std::find(wanted.begin(), wanted.end(), id) != wanted.end() || (id == 2 && code >= 9);
                if (isOn(start, id) && !keep) expected += call(id, 0);
            }
            EXPECT_EQ(bench.apply(static_cast<int16_t>(code)), expected);
            AttrState after = stateOf(bench.h.proc());
            for (int id : {2, 4, 5, 11, 10}) {
                bool want = std::find(wanted.begin(), wanted.end(), id) != wanted.end() ||
                            (id == 2 && code >= 9 && isOn(start, 2));
                EXPECT_EQ(isOn(after, id), want) << "attribute " << id;
            }
        }
    }
}

// Through the decoder: a table used up on code 4 (attributes 11 and 4). Every paragraph
// end switches 11 off; the next byte's applyRunAttribute brings it back, and so does the
// one before the end value.
TEST(RunAttributesInText, ParagraphEndSwitches10And11OffUntilTheNextApply) {
    struct Case {
        uint8_t code;
        const char* id;  // 10 or 11
        const char* other;
    } cases[] = {{4, "11", "4"}, {7, "10", "4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        DocumentBuilder doc;
        doc.stream().bytes({'A', 131, 'B', 131}).runs(0, {{0, c.code}});
        Conversion conv = convert(doc, {.announceSection = false});
        std::string on = std::string("SOSetFormat 8 ") + c.id + " 1 0";
        std::string off = std::string("SOSetFormat 8 ") + c.id + " 0 0";
        std::string other = std::string("SOSetFormat 8 ") + c.other + " 1 0";
        EXPECT_EQ(conv.trace(),
                  lines({"SOSetFormat 12 1 0 0", "SOSetFormat 13 0 0 0", on, other, "SOEmitChar 65", off,
                         "SOEmitBreak 1 0", on, "SOEmitChar 66", off, "SOEmitBreak 1 0", on, "SOEmitBreak 2 0"}));
    }
}

// A new read announces the attributes that are on, in the order 2, 4, 5, 11, 10, before
// the alignment and the indent. Attribute 10 went off at the paragraph end that gave
// control back and stays off until a run is applied again.
TEST(RunAttributesInText, ReadOpeningAnnouncesAttributesThatAreOn) {
    DocumentBuilder doc;
    // Runs: 'A' plain, then code 25 (2, 10, 4) for the rest.
    doc.stream().bytes({'A', 'B', 131, 'C', 131}).runs(1, {{10, 25}});
    Conversion conv = convert(doc, {.breakAnswer = RecordingHost::stopAtEveryParagraph(), .announceSection = false});
    ASSERT_EQ(conv.reads(), 3u);
    EXPECT_EQ(iwphost::toText(conv.callsOfRead(0)),
              lines({"SOSetFormat 12 1 0 0", "SOSetFormat 13 0 0 0", "SOEmitChar 65", "SOSetFormat 8 2 1 0",
                     "SOSetFormat 8 10 1 0", "SOSetFormat 8 4 1 0", "SOEmitChar 66", "SOSetFormat 8 10 0 0",
                     "SOEmitBreak 1 0"}));
    // Run of 11 bytes from 'B' on, taken within the window: no further apply, so 10
    // stays off for 'C'.
    EXPECT_EQ(iwphost::toText(conv.callsOfRead(1)),
              lines({"SOSetFormat 8 2 1 0", "SOSetFormat 8 4 1 0", "SOSetFormat 12 1 0 0", "SOSetFormat 13 0 0 0",
                     "SOEmitChar 67", "SOEmitBreak 1 0"}));
}

// The first run of a text stream is made current when the stream starts and is never
// applied: the previous stream's attributes hold until the next run begins.
TEST(RunAttributesInText, FirstRunOfTheNextStreamIsNotApplied) {
    DocumentBuilder doc;
    doc.stream().text("A").runs(0, {{5, 1}});
    doc.stream().text("BCD").runs(2, {{5, 0}});
    Conversion conv = convert(doc, {.announceSection = false});
    EXPECT_EQ(conv.trace(), lines({"SOSetFormat 12 1 0 0", "SOSetFormat 13 0 0 0", "SOSetFormat 8 4 1 0",
                                   "SOEmitChar 65", "SOEmitSpecial 4", "SOEmitBreak 1 0", "SOEmitChar 66",
                                   "SOSetFormat 8 4 0 0", "SOEmitChar 67", "SOEmitChar 68", "SOEmitBreak 2 0"}));
}

// A run that becomes current inside a format line is not applied; its attributes never
// reach the host when the next run begins before the decoder applies again.
TEST(RunAttributesInText, RunBegunInsideAFormatLineIsNotApplied) {
    DocumentBuilder doc;
    // Runs in text order: 2 bytes plain (134, 49), 3 bytes of code 1 (130, 131, 'A'),
    // then code 2.
    doc.stream().bytes({134, 49, 130, 131, 'A', 'B'}).runs(2, {{2, 1}, {0, 2}});
    Conversion conv = convert(doc, {.announceSection = false});
    EXPECT_EQ(conv.trace(), lines({"SOSetFormat 12 1 0 0", "SOSetFormat 13 0 0 0", "SOSetFormat 21 0 0 0",
                                   "SOEmitTabStop 1 0 32 432", "SOSetFormat 23 0 0 0", "SOSetLineSpacing 3 240 0 0",
                                   "SOEmitChar 65", "SOSetFormat 8 5 1 0", "SOEmitChar 66", "SOEmitBreak 2 0"}));
}

// A long stream on a table used up on code 7 (attributes 10 and 4). The run count goes
// on down from -1 with every byte and, 16 bits wide, comes back at 32767 after 32768
// bytes: from there no byte applies the run until it is below 0 again, so paragraph ends
// leave 10 off for 32768 bytes, and then the next byte brings it back. Paragraphs of 500
// bytes cross block ends and buffer ends at every offset in their blocks.
TEST(RunAttributesInText, UsedUpTableAppliesAgainOnlyWhileItsCountIsBelowZero) {
    constexpr int paragraphs = 160;
    constexpr int paragraphBytes = 500;  // 499 letters, then the paragraph end
    std::vector<uint8_t> text;
    for (int p = 0; p < paragraphs; ++p) {
        text.insert(text.end(), paragraphBytes - 1, 'a');
        text.push_back(131);
    }
    DocumentBuilder doc;
    doc.stream().bytes(text).runs(0, {{0, 7}});

    // The calls the run rule gives: before every byte read while the count is below 0
    // (and before the first, which makes the run of code 7 current), the host's
    // attributes are made those of code 7.
    std::vector<std::string> want = {"SOSetFormat 12 1 0 0", "SOSetFormat 13 0 0 0"};
    bool on10 = false;
    bool on4 = false;
    auto apply = [&] {
        if (!on10) want.push_back("SOSetFormat 8 10 1 0");
        if (!on4) want.push_back("SOSetFormat 8 4 1 0");
        on10 = on4 = true;
    };
    int16_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 0 || count < 0) apply();
        count = static_cast<int16_t>(count - 1);
        if (text[i] == 131) {
            if (on10) want.push_back("SOSetFormat 8 10 0 0");
            on10 = false;
            want.push_back("SOEmitBreak 1 0");
        } else {
            want.push_back("SOEmitChar 97");
        }
    }
    if (count < 0) apply();
    want.push_back("SOEmitBreak 2 0");

    for (uint32_t kb : {2u, 64u}) {
        SCOPED_TRACE(kb);
        Conversion conv = convert(doc, {.bufferKb = kb, .announceSection = false});
        std::vector<std::string> got;
        std::istringstream in(conv.trace());
        for (std::string line; std::getline(in, line);) got.push_back(line);
        ASSERT_GT(std::count(want.begin(), want.end(), "SOSetFormat 8 10 1 0"), 1);
        const auto diff = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
        EXPECT_TRUE(diff.first == want.end() && diff.second == got.end())
            << "first difference at call " << (diff.first - want.begin()) << ": want "
            << (diff.first == want.end() ? "nothing" : *diff.first) << ", got "
            << (diff.second == got.end() ? "nothing" : *diff.second);
    }
}
