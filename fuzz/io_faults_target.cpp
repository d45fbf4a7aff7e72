// I/O faults: the input chooses which read and which seek fail, once or from then on,
// which reads come back short, and from which read on the host reports more bytes than
// it was asked for, also while filling only part of the buffer, so that its data changes
// from one read to the next.
// Half the inputs convert a generated well-formed document, the rest the input's tail.
#include <cstdint>

#include "fuzz/fuzz_driver.h"
#include "tests/kit/document_generator.h"

using namespace iwpfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    ConversionPlan plan = ConversionPlan::from(in);
    const uint8_t flags = in.byte();
    plan.faults.failingRead = in.byte();
    plan.faults.readsFailFromThen = (flags & 1) != 0;
    plan.faults.failingSeek = in.byte();
    plan.faults.seeksFailFromThen = (flags & 2) != 0;
    plan.faults.shortReadEvery = (flags >> 2) & 7;
    plan.faults.overReportingRead = (flags & 0x20) != 0 ? in.byte() : 0;
    plan.faults.staleOverReports = (flags & 0x80) != 0;
    if ((flags & 0x40) != 0) runConversion(iwptext::generateDocument(in.word()).file, plan);
    else runConversion(in.rest(), plan);
    return 0;
}
