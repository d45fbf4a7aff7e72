// Runs the linked filter over a file in memory, with the recording host, and hands back
// what the host saw: the trace of host calls and the I/O log.
//
// Whole conversions, one line:
//   Conversion c = convert(doc.build());
//   EXPECT_EQ(c.trace(), "SOStartSection 0 0 0\nSOSetFormat 12 1 0 0\n...SOEmitBreak 2 0\n");
//   EXPECT_EQ(c.text(), "AB");
//   Conversion p = convert(file, {.breakAnswer = RecordingHost::stopAtEveryParagraph()});
//   EXPECT_EQ(toText(p.callsOfRead(1)), "...");     // what the second VwStreamRead sent
//
// Step by step (save points, internals):
//   Harness h(file, {.bufferKb = 8});
//   h.session().open();
//   h.session().read();
//   SaveArea saved = h.session().save();
//   ... h.proc()->save.runIndex, h.io().log(), h.host().calls() ...
//
// Both set option 112 for their duration (absent, the 2 KB default, unless bufferKb is
// given) and report as test failures: a session that could not start, a document that
// did not end within maxReads calls, another HostIo from VwLocalDown, and host calls that
// arrived with wrong user values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/filter_session.h"
#include "host/io.h"
#include "host/recording_host.h"
#include "host/trace.h"
#include "tests/kit/document_builder.h"

namespace iwpkit {

using iwphost::HostCall;
using iwphost::IoEvent;
using iwphost::RecordingHost;
using iwphost::SaveArea;

struct ConversionOptions {
    iwphost::IoOptions io = {};
    std::optional<uint32_t> bufferKb = {};  // option 112; unset: the option is absent
    std::vector<iwphost::Registration> registrations = RecordingHost::standardRegistrations();
    RecordingHost::BreakAnswer breakAnswer = {};  // empty: every break answered 0
    bool announceSection = true;                  // VwStreamSection after VwStreamOpen
    size_t maxReads = 100000;
};

struct Conversion {
    std::vector<HostCall> calls;
    std::vector<size_t> readStarts;  // index in calls of each VwStreamRead's first call
    std::vector<IoEvent> io;
    StreamOpenInfo info{};

    size_t reads() const { return readStarts.size(); }
    std::span<const HostCall> callsOfRead(size_t k) const;
    std::string trace() const { return iwphost::toText(calls); }
    std::string text() const { return iwphost::textOf(calls); }
};

Conversion convert(std::vector<uint8_t> file, const ConversionOptions& options = {});
inline Conversion convert(const DocumentBuilder& doc, const ConversionOptions& options = {}) {
    return convert(doc.build(), options);
}

// Sets option 112 to `kb` (removes it when unset) and puts back what was there before.
class ScopedBufferOption {
public:
    explicit ScopedBufferOption(std::optional<uint32_t> kb);
    ~ScopedBufferOption();
    ScopedBufferOption(const ScopedBufferOption&) = delete;
    ScopedBufferOption& operator=(const ScopedBufferOption&) = delete;

private:
    std::optional<std::vector<uint8_t>> previous_;
};

class Harness {
public:
    explicit Harness(std::vector<uint8_t> file, ConversionOptions options = {});
    ~Harness();

    bool started() const { return session_ != nullptr; }
    iwphost::FilterSession& session();
    iwphost::RecordingHost& host() { return host_; }
    iwphost::LoggedHostIo& io() { return *io_; }
    FilterProc* proc() { return session().proc(); }
    LocalStream* stream() { return session().stream(); }

    // What the host has seen so far.
    Conversion result() const;

private:
    ScopedBufferOption option_;
    std::unique_ptr<iwphost::LoggedHostIo> io_;
    RecordingHost host_;
    std::unique_ptr<iwphost::FilterSession> session_;
};

}  // namespace iwpkit
