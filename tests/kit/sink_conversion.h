// Runs a file through the linked filter into any sink, the way iwpconv does; and two
// output devices for the writers' tests: one that counts what reaches it, one that fails
// every write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <streambuf>
#include <vector>

#include "formats/charset.h"
#include "host/filter_session.h"
#include "host/io.h"
#include "host/sink.h"
#include "tests/kit/harness.h"
#include "tests/kit/linked_filter.h"

namespace iwpkit {

inline const iwphost::Charset& latin1() { return **iwphost::charsetNamed("latin1"); }
inline const iwphost::Charset& cp437() { return **iwphost::charsetNamed("cp437"); }

inline void convertInto(const std::vector<uint8_t>& file, iwphost::HostSink& sink,
                        std::optional<uint32_t> bufferKb = {}) {
    ScopedBufferOption option(bufferKb);
    auto io = iwphost::memoryHostIo(file, {.keepLog = false});
    auto run = iwphost::runConversion(linkedFilter(), io->hostIo(), sink);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(io->log().empty()) << "keepLog = false still logged";
}

// Counts what reaches it, and the bytes that had arrived by a given moment.
class CountingBuffer : public std::streambuf {
public:
    size_t received = 0;
    size_t largestWrite = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        received += static_cast<size_t>(n);
        largestWrite = std::max(largestWrite, static_cast<size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        received += 1;
        return c;
    }
};

// Fails every write.
class FullDevice : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    int_type overflow(int_type) override { return traits_type::eof(); }
};

}  // namespace iwpkit
