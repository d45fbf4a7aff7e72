#include "tests/text/conversion_driver.h"

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>

#include "host/host_io.h"
#include "host/recording_host.h"
#include "tests/kit/harness.h"
#include "tests/kit/linked_filter.h"

namespace iwptext {

using iwphost::FilterSession;
using iwphost::RecordingHost;
using iwphost::Routine;

std::string lines(std::initializer_list<std::string_view> calls) {
    std::string out;
    for (std::string_view c : calls) {
        out += c;
        out += '\n';
    }
    return out;
}

namespace {

std::unique_ptr<FilterSession> startSession(iwphost::LoggedHostIo& io, RecordingHost& host,
                                            DrivenConversion& out) {
    auto started = FilterSession::start(iwpkit::linkedFilter(), io.hostIo(), host,
                                        RecordingHost::standardRegistrations());
    if (!started) {
        out.failures.push_back(started.error().message);
        return nullptr;
    }
    return std::move(*started);
}

DrivenConversion drive(const std::vector<uint8_t>& file, bool stopAtParagraphs, bool resumeEachRead,
                       size_t maxReads) {
    DrivenConversion out;
    iwpkit::ScopedBufferOption option(std::nullopt);
    RecordingHost host;
    if (stopAtParagraphs) host.answerBreaksWith(RecordingHost::stopAtEveryParagraph());

    auto io = iwphost::memoryHostIo(file);
    std::unique_ptr<FilterSession> session = startSession(*io, host, out);
    if (!session) return out;
    session->open();
    for (size_t reads = 0; host.documentEnds() == 0; ++reads) {
        if (reads == maxReads) {
            out.failures.push_back("the document did not end within " + std::to_string(maxReads) + " reads");
            break;
        }
        if (reads > 0) {
            SaveArea saved = session->save();
            out.saved.push_back(saved);
            if (resumeEachRead) {
                session.reset();
                io = iwphost::memoryHostIo(file);
                session = startSession(*io, host, out);
                if (!session) return out;
                session->open();
                session->resume(saved);
            }
        }
        out.readStarts.push_back(host.calls().size());
        session->read();
        if (!stopAtParagraphs) break;
    }
    out.ended = host.documentEnds() > 0;
    out.calls = host.calls();
    session.reset();
    for (const std::string& f : host.failures()) out.failures.push_back(f);
    return out;
}

}  // namespace

DrivenConversion convertStoppingAtParagraphs(const std::vector<uint8_t>& file, size_t maxReads) {
    return drive(file, true, false, maxReads);
}

DrivenConversion convertResumingAtParagraphs(const std::vector<uint8_t>& file, size_t maxReads) {
    return drive(file, true, true, maxReads);
}

DrivenConversion convertWithoutStops(const std::vector<uint8_t>& file) { return drive(file, false, false, 1); }

std::vector<std::string> contentInContext(std::span<const HostCall> calls) {
    std::vector<std::string> out;
    std::set<int64_t> attributes;
    int64_t align = 1, indent = 0, firstIndent = 0, spacing = 240;
    for (const HostCall& c : calls) {
        switch (c.routine) {
            case Routine::setFormat:
                if (c.args[0] == 8) {
                    if (c.args[2] == 1) attributes.insert(c.args[1]);
                    else attributes.erase(c.args[1]);
                } else if (c.args[0] == 12) {
                    align = c.args[1];
                } else if (c.args[0] == 13) {
                    indent = c.args[1];
                    firstIndent = c.args[3];
                }
                break;
            case Routine::setLineSpacing: spacing = c.args[1]; break;
            case Routine::emitChar:
            case Routine::emitSpecial:
            case Routine::emitBreak: {
                std::ostringstream s;
                s << iwphost::toText(c) << "  [attributes";
                for (int64_t a : attributes) s << ' ' << a;
                s << "; align " << align << "; indent " << indent << ' ' << firstIndent << "; spacing " << spacing
                  << ']';
                out.push_back(s.str());
                break;
            }
            default: break;
        }
    }
    return out;
}

std::string firstDifference(std::span<const std::string> expected, std::span<const std::string> actual,
                            size_t context) {
    size_t common = std::min(expected.size(), actual.size());
    size_t at = 0;
    while (at < common && expected[at] == actual[at]) ++at;
    if (at == common && expected.size() == actual.size()) return {};

    auto around = [&](std::span<const std::string> lines) {
        std::ostringstream s;
        size_t from = at > context ? at - context : 0;
        size_t to = std::min(lines.size(), at + context + 1);
        for (size_t i = from; i < to; ++i) s << (i == at ? "  > " : "    ") << i << ": " << lines[i] << '\n';
        if (at >= lines.size()) s << "  > " << at << ": (no more)\n";
        return s.str();
    };
    std::ostringstream s;
    s << "first difference at " << at << " (expected " << expected.size() << ", got " << actual.size()
      << ")\nexpected:\n"
      << around(expected) << "actual:\n"
      << around(actual);
    return s.str();
}

std::string firstDifference(std::span<const HostCall> expected, std::span<const HostCall> actual, size_t context) {
    auto asLines = [](std::span<const HostCall> calls) {
        std::vector<std::string> lines;
        for (const HostCall& c : calls) lines.push_back(iwphost::toText(c));
        return lines;
    };
    return firstDifference(asLines(expected), asLines(actual), context);
}

}  // namespace iwptext
