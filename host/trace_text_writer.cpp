/*
 * Gathers single bytes in pending_ and writes them out in blocks of 64 KiB; finish() sends what is
 * left and flushes the stream.
 */
#include "host/trace_text_writer.h"

#include <ostream>

namespace iwphost {

namespace {

constexpr size_t flushBytes = 64 * 1024;

}  // namespace

void TraceTextWriter::put(char c) {
    pending_ += c;
    if (pending_.size() < flushBytes) return;
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    if (!out_) writeFailed_ = true;
    pending_.clear();
}

Result<DocumentWriter::Done> TraceTextWriter::finish() {
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
    out_.flush();
    // writeFailed_ carries a failure from an earlier block to this one report.
    if (writeFailed_ || !out_) return Error{"cannot write the text"};
    return Done{};
}

}  // namespace iwphost
