// The trace output: the filter's host calls as they arrive, one line each in the trace
// form of host_trace.h, the form iwptrace prints. Streamed through a bounded buffer.
#pragma once

#include <iosfwd>
#include <memory>

#include "host/host_sink.h"
#include "host/host_trace.h"

namespace iwphost {

class TraceWriter final : public DocumentWriter {
public:
    explicit TraceWriter(std::ostream& out);

    void emitChar(uint32_t ch) override { line(HostCall::emitChar(ch)); }
    void emitSpecial(uint32_t code) override { line(HostCall::emitSpecial(code)); }
    void emitTabStop(const TabStopDef& s) override {
        line(HostCall::emitTabStop(s.type, s.alignChar, s.leaderChar, s.position));
    }
    int32_t emitBreak(uint32_t code, uint32_t zero) override {
        line(HostCall::emitBreak(code, zero));
        return 0;
    }
    void startSection(uint32_t a, uint32_t b, uint32_t c) override { line(HostCall::startSection(a, b, c)); }
    void setLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c) override {
        line(HostCall::setLineSpacing(kind, twips, b, c));
    }
    void setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) override {
        line(HostCall::setFormat(selector, a, b, c));
    }
    Result<Done> finish() override;

private:
    // Formats the call straight into the buffer, as toText(call) and a newline.
    void line(const HostCall& call);
    void flush();

    std::ostream& out_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    bool writeFailed_ = false;
};

}  // namespace iwphost
