// Damaged files found to resume differently from the same conversion without resumption.
// In the first, the text goes on past a link of 0, which stays in curBlock; in the second
// it goes on past its chain's end, off the chain that the walk from curBlock follows. In
// both the saved run window cannot be found from there, and the text must still go on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/text/conversion_driver.h"

using namespace iwptext;

namespace {

constexpr size_t maxReads = 10000;

std::vector<uint8_t> damagedFile(const std::string& name) {
    std::ifstream in(std::string(IWP_DAMAGED_FILES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DamagedResumption, ResumingInAFreshInstanceGivesTheCallsOfTheUninterruptedConversion) {
    for (const char* name : {"resume-s0478_0.iwp", "resume-s0613_0.iwp"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = damagedFile(name);
        ASSERT_FALSE(file.empty());
        const DrivenConversion stopping = convertStoppingAtParagraphs(file, maxReads);
        const DrivenConversion resuming = convertResumingAtParagraphs(file, maxReads);
        EXPECT_TRUE(stopping.failures.empty());
        EXPECT_TRUE(resuming.failures.empty());
        ASSERT_TRUE(stopping.ended);
        ASSERT_TRUE(resuming.ended);
        EXPECT_GE(stopping.saved.size(), 3u);
        EXPECT_EQ(firstDifference(stopping.calls, resuming.calls, {"uninterrupted", "resumed"}), "");
    }
}

}  // namespace
