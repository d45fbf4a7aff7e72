// The text that iwptrace -t prints, written as the calls arrive: the characters byte for
// byte as the filter sends them (no charset, no UTF-8), a tab for each tab, a newline
// for each paragraph end; the bytes of plainText() in host/trace.h, through a buffer of
// bounded size, so memory stays flat however long the document is.
#pragma once

#include <iosfwd>
#include <string>

#include "host/sink.h"

namespace iwphost {

class TraceTextWriter : public DocumentWriter {
public:
    explicit TraceTextWriter(std::ostream& out) : out_(out) {}

    void emitChar(uint32_t ch) override { put(static_cast<char>(ch)); }
    void emitSpecial(uint32_t code) override {
        if (code == specialTab) put('\t');
    }
    void emitTabStop(const TabStopDef&) override {}
    int32_t emitBreak(uint32_t code, uint32_t) override {
        if (code == breakParagraph) put('\n');
        return 0;
    }
    void setLineSpacing(uint32_t, int32_t, uint32_t, uint32_t) override {}
    void setFormat(uint32_t, int32_t, int32_t, int32_t) override {}
    Result<Done> finish() override;

private:
    void put(char c);

    std::ostream& out_;
    std::string pending_;
    bool writeFailed_ = false;
};

}  // namespace iwphost
