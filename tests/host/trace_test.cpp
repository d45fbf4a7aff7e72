// The trace form of host calls: printing, parsing, and the checks that make a fixture
// line with a typo fail instead of comparing as some other call.
#include <gtest/gtest.h>

#include "host/trace.h"

using namespace iwphost;

// The cases include the limits of both argument types. The lowest int32 is written as -2147483647
// - 1 because 2147483648 does not fit an int, and 4294967295 shows that a character code is
// printed as unsigned.
TEST(HostTrace, PrintsEachRoutineWithItsOwnArgumentsAndParsesBack) {
    struct Case {
        HostCall call;
        std::string_view text;
    } cases[] = {
        {HostCall::emitChar(65), "SOEmitChar 65"},
        {HostCall::emitSpecial(4), "SOEmitSpecial 4"},
        {HostCall::emitTabStop(4, 46, 32, -144), "SOEmitTabStop 4 46 32 -144"},
        {HostCall::emitBreak(1), "SOEmitBreak 1 0"},
        {HostCall::startSection(), "SOStartSection 0 0 0"},
        {HostCall::setLineSpacing(3, 480), "SOSetLineSpacing 3 480 0 0"},
        {HostCall::setFormat(13, -2147483647 - 1, 0, 2147483647), "SOSetFormat 13 -2147483648 0 2147483647"},
        {HostCall::emitChar(4294967295u), "SOEmitChar 4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toText(c.call), c.text);
        Result<HostCall> parsed = parseHostCall(c.text);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(*parsed, c.call);
    }
}

// The numbers out of range sit just past a limit: 4294967296 is one more than a uint32 holds, and
// 2147483648 one more than an int32. The doubled space in the last case must not be skipped, since
// it stands for an argument with no digits.
TEST(HostTrace, RejectsLinesThatNameNoValidCall) {
    struct Case {
        std::string_view line;
        std::string_view reason;
    } cases[] = {
        {"SOEmitChr 65", "unknown routine"},          {"SOEmitBreak 1", "takes 2 arguments"},
        {"SOEmitChar 65 0", "takes 1 arguments"},     {"SOEmitChar -1", "out of range"},
        {"SOEmitChar 4294967296", "out of range"},    {"SOSetFormat 8 2147483648 1 0", "out of range"},
        {"SOSetFormat -8 2 1 0", "out of range"},     {"SOEmitChar 6x5", "not a decimal number"},
        {"SOEmitBreak 1  0", "not a decimal number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Result<HostCall> parsed = parseHostCall(c.line);
        ASSERT_FALSE(parsed);
        // Looks for a part of the message only, so its other words may change.
        EXPECT_NE(parsed.error().message.find(c.reason), std::string::npos) << parsed.error().message;
    }
}

TEST(HostTrace, WholeTraceRoundTripsAndErrorsNameTheLine) {
    std::vector<HostCall> calls = {HostCall::setFormat(12, 1, 0, 0), HostCall::emitChar(72), HostCall::emitChar(105),
                                   HostCall::emitBreak(2)};
    std::string text = toText(calls);
    EXPECT_EQ(text, "SOSetFormat 12 1 0 0\nSOEmitChar 72\nSOEmitChar 105\nSOEmitBreak 2 0\n");
    // The comment line and the empty line at the end are to be skipped, leaving the same four
    // calls.
    Result<std::vector<HostCall>> back = parseTrace("# fixture\n" + text + "\n");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, calls);
    // Codes 72 and 105 are H and i; the format call and the break add nothing to the text.
    EXPECT_EQ(textOf(*back), "Hi");

    Result<std::vector<HostCall>> bad = parseTrace("SOEmitChar 72\n\nSOEmitChar\n");
    ASSERT_FALSE(bad);
    // Searching backwards from position 0 can match only there, so this tests how the message
    // begins.
    EXPECT_EQ(bad.error().message.rfind("line 3: ", 0), 0u) << bad.error().message;
}
