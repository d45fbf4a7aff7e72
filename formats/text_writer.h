// The plain-text output: UTF-8, one paragraph per line, a tab character for each tab, a
// blank line between text streams. Written as the calls arrive, through a buffer of
// bounded size, so memory stays flat however long the document is.
//
// The change of stream arrives as SOEmitSpecial 4 followed by the paragraph end that the
// stream's end brings; the blank line stands for both. Special 6 has no text. Characters
// go through the charset's table; none can make invalid UTF-8.
#pragma once

#include <cstring>
#include <iosfwd>
#include <memory>

#include "formats/charset.h"
#include "host/sink.h"

namespace iwphost {

class TextWriter final : public DocumentWriter {
public:
    TextWriter(std::ostream& out, const Charset& charset);

    void emitChar(uint32_t ch) override {
        // Both flags before the copy, which may alias them: one store for the two.
        streamBreakDue_ = false;
        lineOpen_ = true;
        put(ch < 256 ? encoded_[ch] : replacement_);
    }
    void emitSpecial(uint32_t code) override;
    void emitTabStop(const TabStopDef&) override {}
    int32_t emitBreak(uint32_t code, uint32_t zero) override;
    void setLineSpacing(uint32_t, int32_t, uint32_t, uint32_t) override {}
    void setFormat(uint32_t, int32_t, int32_t, int32_t) override {}
    Result<Done> finish() override;

private:
    // Copies the four bytes of `e` and keeps `e.size` of them; the buffer has room for
    // four past its flushing point.
    void put(const EncodedChar& e) {
        // Read before the copy: a store through char* may alias anything, and the
        // compiler would load both again after it.
        const size_t at = used_, size = e.size;
        std::memcpy(buffer_.get() + at, e.bytes.data(), sizeof e.bytes);
        used_ = at + size;
        if (used_ >= flushBytes) [[unlikely]]
            flush();
    }
    void endLine();
    void flush();

    static constexpr size_t flushBytes = 64 * 1024;

    std::ostream& out_;
    EncodedTable encoded_;
    EncodedChar replacement_;  // for a code above 255
    EncodedChar softHyphen_;   // special 6
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    bool lineOpen_ = false;        // something stands on the current line
    bool streamBreakDue_ = false;  // the paragraph end of a change of stream is still to come
    bool writeFailed_ = false;
};

}  // namespace iwphost
