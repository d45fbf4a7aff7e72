/*
 * Runs one conversion over a file held in memory, in one of three modes, and prepares the recorded
 * calls for comparison. The public convert functions only choose settings for drive, which starts
 * a session, reads to the end and gathers calls, saved positions and failures. One RecordingHost
 * serves the whole run, so the trace continues across a change of session. contentInContext then
 * folds formatting calls into the content calls after them, and firstDifference shows where two
 * sequences part.
 */
#include "tests/text/conversion_driver.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "host/io.h"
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

// Gives null on failure and leaves the reason in out.failures, so the caller has to test the
// pointer before using it.
std::unique_ptr<FilterSession> startSession(iwphost::LoggedHostIo& io, RecordingHost& host, DrivenConversion& out) {
    auto started = FilterSession::start(iwpkit::linkedFilter(), io.hostIo(), host,
                                        RecordingHost::standardRegistrations());
    if (!started) {
        out.failures.push_back(started.error().message);
        return nullptr;
    }
    return std::move(*started);
}

DrivenConversion drive(const std::vector<uint8_t>& file, bool stopAtParagraphs, bool resumeEachRead, size_t maxReads,
                       std::optional<uint32_t> bufferKb) {
    DrivenConversion out;
    // Held until the function returns, so sessions started later for resuming run under the same
    // buffer option as the first.
    iwpkit::ScopedBufferOption option(bufferKb);
    RecordingHost host;
    if (stopAtParagraphs) host.answerBreaksWith(RecordingHost::stopAtEveryParagraph());

    auto io = iwphost::memoryHostIo(file);
    std::unique_ptr<FilterSession> session = startSession(*io, host, out);
    if (!session) return out;
    session->open();
    // Taken after open, so calls recorded during opening lie before the read's start index.
    out.readStarts.push_back(host.calls().size());
    iwphost::ReadPlan plan{.maxReads = maxReads};
    if (stopAtParagraphs)
        plan.betweenReads = [&](FilterSession& current, const SaveArea& saved) -> iwphost::Result<FilterSession*> {
            out.saved.push_back(saved);
            if (resumeEachRead) {
                // The old session goes first because it was started on the io that the next line
                // replaces. After this, current must not be used, so the new session's pointer is
                // what gets returned.
                session.reset();
                io = iwphost::memoryHostIo(file);
                session = startSession(*io, host, out);
                if (!session) return iwphost::Error{"no fresh session to resume in"};
                session->open();
                session->resume(saved);
            }
            out.readStarts.push_back(host.calls().size());
            return resumeEachRead ? session.get() : &current;
        };
    if (auto reads = iwphost::readToEnd(*session, plan); !reads) out.failures.push_back(reads.error().message);
    out.ended = host.documentEnds() > 0;
    out.calls = host.calls();
    // Calls are copied before the session is destroyed and failures after it, so failures the host
    // notes during teardown are still reported.
    session.reset();
    for (const std::string& f : host.failures()) out.failures.push_back(f);
    return out;
}

}  // namespace

DrivenConversion convertStoppingAtParagraphs(const std::vector<uint8_t>& file, size_t maxReads,
                                             std::optional<uint32_t> bufferKb) {
    return drive(file, true, false, maxReads, bufferKb);
}

DrivenConversion convertResumingAtParagraphs(const std::vector<uint8_t>& file, size_t maxReads,
                                             std::optional<uint32_t> bufferKb) {
    return drive(file, true, true, maxReads, bufferKb);
}

DrivenConversion convertWithoutStops(const std::vector<uint8_t>& file, std::optional<uint32_t> bufferKb) {
    // With one read allowed, ended stays false if that read does not bring the document's end.
    return drive(file, false, false, 1, bufferKb);
}

std::vector<ContentCall> contentInContext(std::span<const HostCall> calls) {
    std::vector<ContentCall> out;
    ContentCall state;
    for (const HostCall& c : calls) {
        switch (c.routine) {
            case Routine::setFormat:
                // The range test keeps the shift within 32 bits; other attribute ids are ignored.
                // A third argument of 1 turns the attribute on, any other value turns it off: 8,
                // 3, 1 sets bit 3.
                if (c.args[0] == 8 && c.args[1] >= 0 && c.args[1] < 32) {
                    const uint32_t bit = 1u << c.args[1];
                    state.attributes = c.args[2] == 1 ? state.attributes | bit : state.attributes & ~bit;
                } else if (c.args[0] == 12) {
                    state.align = c.args[1];
                } else if (c.args[0] == 13) {
                    state.indent = c.args[1];
                    state.firstIndent = c.args[3];
                }
                break;
            case Routine::setLineSpacing: state.spacing = c.args[1]; break;
            case Routine::emitChar:
            case Routine::emitSpecial:
            case Routine::emitBreak:
                // Just the call is replaced, so formatting stays in force across content calls
                // until another formatting call changes it.
                state.call = c;
                out.push_back(state);
                break;
            default: break;
        }
    }
    return out;
}

std::string toText(const ContentCall& c) {
    std::ostringstream s;
    s << iwphost::toText(c.call) << "  [attributes";
    for (int id = 0; id < 32; ++id)
        if (c.attributes & (1u << id)) s << ' ' << id;
    s << "; align " << c.align << "; indent " << c.indent << ' ' << c.firstIndent << "; spacing " << c.spacing << ']';
    return s.str();
}

namespace {

constexpr size_t context = 4;

template <typename T, typename ToText>
std::string differenceOf(std::span<const T> expected, std::span<const T> actual, Named names, ToText text) {
    size_t common = std::min(expected.size(), actual.size());
    size_t at = 0;
    while (at < common && expected[at] == actual[at]) ++at;
    // When one sequence is a prefix of the other, at stops at the shorter length and the unequal
    // sizes still count as a difference.
    if (at == common && expected.size() == actual.size()) return {};

    auto around = [&](std::span<const T> items) {
        std::ostringstream s;
        // The test avoids unsigned wrap-around near the start. With at 5 and sizes 5 and 7, the
        // first list shows entries 1 to 4 and the no-more line, the second shows 1 to 6 with 5
        // marked.
        size_t from = at > context ? at - context : 0;
        size_t to = std::min(items.size(), at + context + 1);
        for (size_t i = from; i < to; ++i) s << (i == at ? "  > " : "    ") << i << ": " << text(items[i]) << '\n';
        if (at >= items.size()) s << "  > " << at << ": (no more)\n";
        return s.str();
    };
    std::ostringstream s;
    s << "first difference at " << at << " (" << names.first << ": " << expected.size() << ", " << names.second << ": "
      << actual.size() << ")\n"
      << names.first << ":\n"
      << around(expected) << names.second << ":\n"
      << around(actual);
    return s.str();
}

}  // namespace

std::string firstDifference(std::span<const HostCall> first, std::span<const HostCall> second, Named names) {
    return differenceOf(first, second, names, [](const HostCall& c) { return iwphost::toText(c); });
}

std::string firstDifference(std::span<const ContentCall> first, std::span<const ContentCall> second, Named names) {
    return differenceOf(first, second, names, [](const ContentCall& c) { return toText(c); });
}

}  // namespace iwptext
