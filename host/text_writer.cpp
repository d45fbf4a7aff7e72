/*
 * Turns the filter's calls into UTF-8 plain text. Characters, tabs and line ends gather in
 * pending_, which goes to the stream in blocks of about 64 KiB; finish() sends the rest and also
 * reports a failure seen in an earlier block.
 */
#include "host/text_writer.h"

#include <ostream>

namespace iwphost {

namespace {

constexpr size_t flushBytes = 64 * 1024;

}  // namespace

void TextWriter::flushIfFull() {
    if (pending_.size() < flushBytes) return;
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    if (!out_) writeFailed_ = true;
    pending_.clear();
}

void TextWriter::endLine() {
    pending_ += '\n';
    lineOpen_ = false;
    flushIfFull();
}

void TextWriter::emitChar(uint32_t ch) {
    streamBreakDue_ = false;
    // Codes of 256 and above skip the charset table and come out as U+FFFD.
    appendUtf8(pending_, ch < 256 ? charset_.codePoints[ch] : char32_t{0xFFFD});
    lineOpen_ = true;
    flushIfFull();
}

void TextWriter::emitSpecial(uint32_t code) {
    if (code == specialTab) {
        streamBreakDue_ = false;
        pending_ += '\t';
        lineOpen_ = true;
        flushIfFull();
    } else if (code == specialCode171) {
        streamBreakDue_ = false;
        appendUtf8(pending_, specialCode171Character);
        lineOpen_ = true;
        flushIfFull();
    } else if (code == specialStreamChange) {
        // Ends an open line, adds an empty one and makes the next paragraph break silent unless
        // text comes first: 'A', stream change, paragraph break, 'B' gives A, one blank line, then
        // B, where a counted break would give two.
        if (lineOpen_) endLine();
        endLine();
        streamBreakDue_ = true;
    }
}

int32_t TextWriter::emitBreak(uint32_t code, uint32_t) {
    if (code == breakParagraph) {
        if (streamBreakDue_)
            streamBreakDue_ = false;
        else
            endLine();
    } else if (code == breakDocument && lineOpen_) {
        // A document end right after a finished line adds no newline.
        endLine();
    }
    return 0;
}

Result<DocumentWriter::Done> TextWriter::finish() {
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
    out_.flush();
    if (writeFailed_ || !out_) return Error{"cannot write the text"};
    return Done{};
}

}  // namespace iwphost
