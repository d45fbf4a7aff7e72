/*
 * Turns each host call into a line of trace text and writes the lines out in blocks.
 */
#include "host/trace_writer.h"

#include <ostream>

namespace iwphost {

namespace {

constexpr size_t flushBytes = 64 * 1024;

}  // namespace

void TraceWriter::line(const HostCall& call) {
    pending_ += toText(call);
    pending_ += '\n';
    // Tested after a whole line is added, so each block ends at a line end.
    if (pending_.size() < flushBytes) return;
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    if (!out_) writeFailed_ = true;
    pending_.clear();
}

Result<DocumentWriter::Done> TraceWriter::finish() {
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
    out_.flush();
    if (writeFailed_ || !out_) return Error{"cannot write the trace"};
    return Done{};
}

}  // namespace iwphost
