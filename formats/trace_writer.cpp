/*
 * Writes each call as a text line into a buffer that is flushed on reaching 64 KB and in finish().
 * The lines for character codes 0 to 255 are built once by the constructor through line() itself,
 * so that emitChar() can copy them and both paths give the same text.
 */
#include "formats/trace_writer.h"

#include <charconv>
#include <cstring>
#include <ostream>

namespace iwphost {

namespace {

// The longest line: a routine's name and four arguments of up to 20 characters each.
constexpr size_t longestLine = 32 + 4 * 21 + 1;

}  // namespace

TraceWriter::TraceWriter(std::ostream& out) : out_(out), charLines_{}, buffer_(new char[flushBytes + longestLine]) {
    // emitChar() copies all 16 bytes of the text whatever its size, so the room past the flushing
    // point must hold them.
    static_assert(sizeof(CharLine::text) <= longestLine);
    for (uint32_t ch = 0; ch < charLines_.size(); ++ch) {
        // Formatted as line() formats it, then copied.
        used_ = 0;
        line(HostCall::emitChar(ch));
        charLines_[ch].size = static_cast<uint8_t>(used_);
        std::memcpy(charLines_[ch].text.data(), buffer_.get(), used_);
    }
    // Drops the last character line from the buffer, where it would otherwise head the trace.
    used_ = 0;
}

[[gnu::noinline]] void TraceWriter::flush() {
    out_.write(buffer_.get(), static_cast<std::streamsize>(used_));
    if (!out_) writeFailed_ = true;
    used_ = 0;
}

void TraceWriter::line(const HostCall& call) {
    char* at = buffer_.get() + used_;
    char* const end = buffer_.get() + flushBytes + longestLine;
    const std::string_view name = routineName(call.routine);
    std::memcpy(at, name.data(), name.size());
    at += name.size();
    for (int i = 0; i < argumentCount(call.routine); ++i) {
        *at++ = ' ';
        at = std::to_chars(at, end, call.args[static_cast<size_t>(i)]).ptr;
    }
    *at++ = '\n';
    used_ = static_cast<size_t>(at - buffer_.get());
    if (used_ >= flushBytes) flush();
}

Result<DocumentWriter::Done> TraceWriter::finish() {
    flush();
    out_.flush();
    if (writeFailed_ || !out_) return Error{"cannot write the trace"};
    return Done{};
}

}  // namespace iwphost
