// Arbitrary 36-byte save areas restored into an opened document, each followed by
// reads: with VwStreamSeek, as the protocol asks, or without it, as a faulty host may.
#include <array>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_driver.h"
#include "tests/kit/document_generator.h"

using namespace iwpfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    ConversionPlan plan = ConversionPlan::from(in);
    const uint8_t shape = in.byte();
    const uint32_t readsFirst = shape & 3;
    const bool seek = (shape & 4) == 0;
    const uint32_t areaCount = 1 + ((shape >> 3) & 3);
    std::vector<std::array<uint8_t, saveAreaSize>> areas(areaCount);
    for (auto& area : areas) {
        const auto bytes = in.take(saveAreaSize);
        if (!bytes.empty()) std::memcpy(area.data(), bytes.data(), bytes.size());
    }
    std::vector<uint8_t> file;
    if ((shape & 0x20) != 0) file = iwptext::generateDocument(in.word()).file;
    else file = in.rest();
    runSaveAreas(file, plan, readsFirst, areas, seek, 64);
    return 0;
}
