// A host executable that defines UTGetGlobalOption itself. The shared module looks the
// function up at load time, so the executable's definition must be the one it calls,
// and the reader's buffer size must come from its answer.
#include <gtest/gtest.h>

#include <cstring>

#include "host/io.h"
#include "platform/tvkut.h"
#include "tests/kit/document_builder.h"
#include "tests/kit/linked_filter.h"

namespace {

struct OptionCall {
    uint32_t id;
    uint32_t size;
};
std::vector<OptionCall> optionCalls;
int32_t answerStatus = 0;
uint32_t answerKb = 3;

}  // namespace

extern "C" int32_t TVKUT_CDECL UTGetGlobalOption(uint32_t id, void* value, uint32_t* size) {
    optionCalls.push_back({id, *size});
    if (answerStatus != 0) return answerStatus;
    uint32_t words[4] = {answerKb, 0, 0, 0};
    std::memcpy(value, words, sizeof words);
    *size = sizeof words;
    return 0;
}

TEST(OptionInterposition, LocalUpTakesTheBufferSizeFromTheHostsOwnFunction) {
    iwpkit::DocumentBuilder doc;
    doc.stream().padTextTo(5000);
    const std::vector<uint8_t> file = doc.build();
    const iwphost::FilterApi& api = iwpkit::linkedFilter();
    struct Case {
        int32_t status;
        uint32_t kb;
        uint32_t asked;
    } cases[] = {{0, 3, 3072}, {0, 1, 1024}, {1, 3, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        answerStatus = c.status;
        answerKb = c.kb;
        optionCalls.clear();
        auto io = iwphost::memoryHostIo(file);
        FilterProc* proc = api.allocProc();
        ASSERT_NE(proc, nullptr);
        LocalStream* stream = nullptr;
        api.localUp(io->hostIo(), &stream, proc);
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(optionCalls.size(), 1u);
        EXPECT_EQ(optionCalls[0].id, 112u);
        EXPECT_EQ(optionCalls[0].size, 16u);

        uint32_t info[2] = {};
        api.streamOpen(stream, 0, 0, info, proc);  // reads the header through the reader
        ASSERT_GE(io->countOf(iwphost::IoOp::read), 1u);
        for (const iwphost::IoEvent& e : io->log()) {
            if (e.op == iwphost::IoOp::read) {
                EXPECT_EQ(e.value, c.asked) << toText(e);
            }
        }
        HostIo* back = nullptr;
        api.localDown(stream, &back);
        api.freeProc(proc);
    }
}
