/*
 * Drives the linked filter over a file held in memory, either in one call through convert or step
 * by step through Harness. Both set the buffer option before the filter starts, then join a memory
 * I/O object and a recording host to it. What the host and the I/O log have gathered is copied
 * into a Conversion. Problems become non-fatal test failures, so a test goes on after them.
 */
#include "tests/kit/harness.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "host/buffer_option.h"
#include "platform/tvkut.h"
#include "tests/kit/linked_filter.h"

namespace iwpkit {

namespace {

using iwphost::bufferOptionBytes;
using iwphost::bufferSizeOptionId;

void reportHostFailures(const RecordingHost& host) {
    for (const std::string& f : host.failures()) ADD_FAILURE() << "host: " << f;
}

}  // namespace

// A read's calls run up to the next read's start, or to the end for the last read. With starts 2
// and 7 and ten calls, read 0 is calls 2 to 6 and read 1 is 7 to 9. The span points into `calls`,
// so the Conversion must outlive it; a `k` out of range throws.
std::span<const HostCall> Conversion::callsOfRead(size_t k) const {
    size_t begin = readStarts.at(k);
    size_t end = k + 1 < readStarts.size() ? readStarts[k + 1] : calls.size();
    return std::span<const HostCall>(calls).subspan(begin, end - begin);
}

ScopedBufferOption::ScopedBufferOption(std::optional<uint32_t> kb) {
    // The old value must be fetched before the option is changed. If the fetch fails, previous_
    // stays empty and the destructor removes the option.
    std::vector<uint8_t> value(bufferOptionBytes);
    uint32_t size = bufferOptionBytes;
    if (UTGetGlobalOption(bufferSizeOptionId, value.data(), &size) == utStatusOk) {
        value.resize(size);
        previous_ = std::move(value);
    }
    if (kb) iwphost::setReadBufferKb(*kb);
    else UTSetGlobalOption(bufferSizeOptionId, nullptr, 0);
}

ScopedBufferOption::~ScopedBufferOption() {
    if (previous_) UTSetGlobalOption(bufferSizeOptionId, previous_->data(), static_cast<uint32_t>(previous_->size()));
    else UTSetGlobalOption(bufferSizeOptionId, nullptr, 0);
}

Conversion convert(std::vector<uint8_t> file, const ConversionOptions& options) {
    ScopedBufferOption option(options.bufferKb);
    auto io = iwphost::memoryHostIo(std::move(file), options.io);
    RecordingHost host;
    host.answerBreaksWith(options.breakAnswer);
    iwphost::ConversionSettings settings{options.registrations, options.announceSection, options.maxReads};
    auto run = iwphost::runConversion(linkedFilter(), io->hostIo(), host, settings);

    // Calls and I/O log are copied even when the run failed, so a test can still look at what
    // happened up to then.
    Conversion c;
    c.calls = host.calls();
    c.io = io->log();
    if (run) {
        c.readStarts = run->readStarts;
        c.info = run->info;
        EXPECT_EQ(run->returnedIo, io->hostIo()) << "VwLocalDown handed back another HostIo";
    } else {
        ADD_FAILURE() << "conversion: " << run.error().message;
    }
    reportHostFailures(host);
    return c;
}

// The members' declaration order matters: the option is in place before the session starts, and
// session_ is destroyed before the host and I/O it was given.
Harness::Harness(std::vector<uint8_t> file, ConversionOptions options)
    : option_(options.bufferKb), io_(iwphost::memoryHostIo(std::move(file), options.io)) {
    host_.answerBreaksWith(options.breakAnswer);
    auto started = iwphost::FilterSession::start(linkedFilter(), io_->hostIo(), host_, options.registrations);
    if (started) session_ = std::move(*started);
    else ADD_FAILURE() << "harness: " << started.error().message;
}

// The session is finished first, so that failures recorded during finish are reported too.
Harness::~Harness() {
    if (session_) {
        HostIo* back = session_->finish();
        EXPECT_EQ(back, io_->hostIo()) << "VwLocalDown handed back another HostIo";
    }
    reportHostFailures(host_);
}

iwphost::FilterSession& Harness::session() {
    if (!session_) throw std::logic_error("the filter session did not start");
    return *session_;
}

// A copy of the state so far; `info` keeps its default value here.
Conversion Harness::result() const {
    Conversion c;
    c.calls = host_.calls();
    c.io = io_->log();
    if (session_) c.readStarts = session_->readStarts();
    return c;
}

}  // namespace iwpkit
