/*
 * Appends each piece of text to one buffer, which goes to the stream when it reaches its flushing
 * point and again in finish(). Two flags carried between calls decide which line ends are written.
 * A failed write is only remembered, so finish() must come last to report it.
 */
#include "formats/text_writer.h"

#include <cstring>
#include <ostream>

namespace iwphost {

namespace {

constexpr size_t slackBytes = sizeof(EncodedChar::bytes);

}  // namespace

TextWriter::TextWriter(std::ostream& out, const Charset& charset)
    : out_(out),
      encoded_(encodedTable(charset)),
      replacement_(encodeUtf8(0xFFFD)),
      softHyphen_(encodeUtf8(specialCode6Character)),
      buffer_(new char[flushBytes + slackBytes]) {}

[[gnu::noinline]] void TextWriter::flush() {
    out_.write(buffer_.get(), static_cast<std::streamsize>(used_));
    if (!out_) writeFailed_ = true;
    used_ = 0;
}

void TextWriter::endLine() {
    put({{'\n'}, 1});
    lineOpen_ = false;
}

void TextWriter::emitSpecial(uint32_t code) {
    if (code == specialTab) {
        streamBreakDue_ = false;
        put({{'\t'}, 1});
        lineOpen_ = true;
    } else if (code == specialCode6) {
        streamBreakDue_ = false;
        put(softHyphen_);
        lineOpen_ = true;
    } else if (code == specialStreamChange) {
        // After "ab" this writes two newlines, one ending the line and one left blank; the flag
        // then makes emitBreak() drop the paragraph end that follows.
        if (lineOpen_) endLine();
        endLine();
        streamBreakDue_ = true;
    }
}

int32_t TextWriter::emitBreak(uint32_t code, uint32_t) {
    if (code == breakParagraph) {
        if (streamBreakDue_) streamBreakDue_ = false;
        else endLine();
    } else if (code == breakDocument && lineOpen_) {
        endLine();
    }
    return 0;
}

Result<DocumentWriter::Done> TextWriter::finish() {
    flush();
    out_.flush();
    if (writeFailed_ || !out_) return Error{"cannot write the text"};
    return Done{};
}

}  // namespace iwphost
