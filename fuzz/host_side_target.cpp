// The host side on arbitrary input: the trace form's parser (what parses must print and
// parse back to the same calls), the Wang IWP probe, and the byte-to-Unicode tables
// (every byte maps to valid UTF-8). The converter's renderers and its info command join
// this target once they are part of the host side.
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/charset.h"
#include "formats/wang_probe.h"
#include "fuzz/fuzz_driver.h"
#include "host/trace.h"

using namespace iwpfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto calls = iwphost::parseTrace(text)) {
        const std::string printed = iwphost::toText(*calls);
        auto again = iwphost::parseTrace(printed);
        if (!again || *again != *calls) fail("a parsed trace does not print and parse back to the same calls");
    }

    const iwphost::ReadAt readAt = [&](uint64_t offset, std::span<uint8_t> into) -> size_t {
        if (offset >= size) return 0;
        const size_t n = std::min<size_t>(into.size(), size - static_cast<size_t>(offset));
        std::copy_n(data + offset, n, into.begin());
        return n;
    };
    const iwphost::ProbeResult probe = iwphost::probeWangIwp(readAt, size);
    if (probe.isWangIwp != probe.reason.empty()) fail("the probe's answer and its reason disagree");

    for (std::string_view name : iwphost::charsetNames()) {
        auto charset = iwphost::charsetNamed(name);
        if (!charset) fail("a listed charset cannot be found by its name");
        std::string out;
        for (size_t i = 0; i < size && i < 4096; ++i) iwphost::appendUtf8(out, (*charset)->codePoints[data[i]]);
        if (iwphost::invalidUtf8At(out) != std::string_view::npos) fail("a charset gave invalid UTF-8");
    }
    std::string any;
    for (size_t i = 0; i + 4 <= size && i < 4096; i += 4) {
        char32_t cp = static_cast<char32_t>(data[i] | data[i + 1] << 8 | data[i + 2] << 16 |
                                            static_cast<uint32_t>(data[i + 3]) << 24);
        iwphost::appendUtf8(any, cp);
    }
    if (iwphost::invalidUtf8At(any) != std::string_view::npos) fail("appendUtf8 gave invalid UTF-8");
    return 0;
}
