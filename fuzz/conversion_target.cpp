// Whole conversions. The input's first bytes choose the read buffer (option 112), the
// I/O path, the break routine's answers and a save-and-resume point; the rest is the
// file. One input in sixteen names a generated well-formed document instead, on which a
// resumed conversion must send exactly the calls of the uninterrupted one.
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_driver.h"
#include "tests/kit/document_generator.h"

using namespace iwpfuzz;

namespace {

void compareWithUninterrupted(const std::vector<uint8_t>& file, const ConversionPlan& plan) {
    ConversionPlan plain = plan;
    plain.resumeAfterRead = 0;
    plain.resumeBeforeEveryRead = false;
    plain.maxReads = plan.maxReads;
    const Transcript whole = runConversion(file, plain);
    const Transcript resumed = runConversion(file, plan);
    if (!whole.ended || !resumed.ended || whole.truncated || resumed.truncated) return;
    if (whole.calls == resumed.calls) return;
    size_t at = 0;
    while (at < whole.calls.size() && at < resumed.calls.size() && whole.calls[at] == resumed.calls[at]) ++at;
    fail("a resumed conversion of a well-formed document differs from the uninterrupted one at call " +
         std::to_string(at) + " of " + std::to_string(whole.calls.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    ConversionPlan plan = ConversionPlan::from(in);
    const uint8_t kind = in.byte();
    if ((kind & 0xF0) == 0xF0) {
        const uint32_t seed = in.word() | (kind & 0x0F) << 16;
        const iwptext::GeneratedDocument doc = iwptext::generateDocument(seed);
        compareWithUninterrupted(doc.file, plan);
        return 0;
    }
    runConversion(in.rest(), plan);
    return 0;
}
