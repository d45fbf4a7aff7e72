// How many text bytes each attribute run covers, as a whole conversion shows it: the
// host attributes that are on at every character.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/document/structure_fixture.h"

namespace {

using iwphost::HostCall;
using iwpkit::DocumentBuilder;
using structure::attr4Bit;
using structure::attr5Bit;
using structure::attributesPerChar;
using structure::expectedAttributes;
using structure::letters;

constexpr uint8_t none = 0, b4 = attr4Bit, b5 = attr5Bit;

// The first run covers its count; a run taken within the window covers count + 1; the
// attributes of the last run stay once the table is used up.
TEST(RunLengths, FirstRunCoversItsCountAndEachLaterOneItsCountPlusOne) {
    struct Case {
        uint8_t firstCount;
        std::vector<iwpkit::RunPair> later;  // text order
        std::vector<uint8_t> perChar;
    } cases[] = {
        {3, {{2, 1}, {0, 2}, {4, 1}}, {none, none, none, b4, b4, b4, b5, b4, b4, b4, b4, b4, b4, b4}},
        {0, {{1, 2}, {2, 1}}, {b5, b5, b4, b4, b4, b4, b4}},  // a first run of 0 covers nothing
        {2, {}, {none, none, none, none}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.perChar));
        DocumentBuilder doc;
        doc.stream().bytes(letters(c.perChar.size())).runs(c.firstCount, c.later);
        iwpkit::Conversion conv = iwpkit::convert(doc);
        EXPECT_EQ(attributesPerChar(conv.calls), c.perChar);
    }
}

// Past a window the run that a reload makes current covers its count alone.
TEST(RunLengths, ARunMadeCurrentByAReloadCoversItsCount) {
    for (size_t n : {101u, 150u, 201u}) {
        SCOPED_TRACE(n);
        const structure::Pairs pairs = structure::alternatingTable(n, 4, {0, 1, 2});
        const size_t textLength = 1018 - 2 * n;
        DocumentBuilder doc;
        doc.stream().blocks({1}).bytes(letters(textLength)).tablePairs(pairs);
        iwpkit::Conversion conv = iwpkit::convert(doc);
        EXPECT_EQ(attributesPerChar(conv.calls), expectedAttributes(pairs, textLength));
    }
}

// At a change of stream the byte being read is counted against the new stream's first
// run, and that run, like every first run, switches nothing: the attributes of the
// previous stream's last run go on over it.
TEST(RunLengths, ANewStreamsFirstRunLosesTheByteOfTheStreamChange) {
    DocumentBuilder doc;
    doc.stream().text("ABCD").runs(1, {{2, 1}});
    doc.stream().text("EFGHIJ").runs(3, {{1, 2}});
    iwpkit::Conversion conv = iwpkit::convert(doc);
    EXPECT_EQ(conv.text(), "ABCDEFGHIJ");
    EXPECT_EQ(attributesPerChar(conv.calls), (std::vector<uint8_t>{none, b4, b4, b4, b4, b4, b5, b5, b5, b5}));
    const std::vector<HostCall>& calls = conv.calls;
    auto special = std::find(calls.begin(), calls.end(), HostCall::emitSpecial(4));
    ASSERT_LT(special + 1, calls.end());
    EXPECT_EQ(*(special + 1), HostCall::emitBreak(1)) << "the change of stream ends a paragraph";
}

}  // namespace
