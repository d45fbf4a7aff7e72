// The trace output: the filter's host calls as they arrive, one line each in the trace
// form of host/trace.h, the form iwptrace prints. Streamed through a bounded buffer.
#pragma once

#include <array>
#include <cstring>
#include <iosfwd>
#include <memory>

#include "host/sink.h"
#include "host/trace.h"

namespace iwphost {

class TraceWriter final : public DocumentWriter {
public:
    explicit TraceWriter(std::ostream& out);

    // Most lines are characters: theirs are formatted once, at construction.
    void emitChar(uint32_t ch) override {
        if (ch >= charLines_.size()) [[unlikely]]
            return line(HostCall::emitChar(ch));
        const CharLine& l = charLines_[ch];
        std::memcpy(buffer_.get() + used_, l.text.data(), l.text.size());
        used_ += l.size;
        if (used_ >= flushBytes) [[unlikely]]
            flush();
    }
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

    static constexpr size_t flushBytes = 64 * 1024;

    struct CharLine {
        std::array<char, 16> text;  // "SOEmitChar 255\n", padded
        uint8_t size;
    };

    std::ostream& out_;
    std::array<CharLine, 256> charLines_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    bool writeFailed_ = false;
};

}  // namespace iwphost
