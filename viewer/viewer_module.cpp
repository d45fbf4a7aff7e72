// The viewer's WebAssembly module: what the page's worker calls to convert one document.
// The filter is linked in statically and reached through a FilterApi filled with its
// entry points, so that a conversion here runs the same host code as iwpconv's: the
// Wang IWP test, makeWriter, runConversion, finish, and the description `info` prints.
//
// Output goes to the page in pieces as it is written: each piece ends at a line end, so
// that no UTF-8 sequence is split and the page can show the first paragraphs of a long
// document while the rest converts.
//
//   iwpview_info(bytes, size)                   -> JSON (see infoJson)
//   iwpview_convert(bytes, size, format, force) -> 0 converted, 1 not Wang IWP, 2 failed;
//                                                 pieces through iwpviewOutput, progress
//                                                 through iwpviewProgress
//   iwpview_message()                           -> why the last conversion did not succeed
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/iwpfilter.h"
#include "formats/charset.h"
#include "formats/document_info.h"
#include "formats/registry.h"
#include "formats/wang_probe.h"
#include "host/filter_api.h"
#include "host/filter_session.h"
#include "host/io.h"
#include "host/linked_filter.h"

EM_JS(void, iwpviewOutput, (const char* data, size_t size), { Module.onOutput(HEAPU8.subarray(data, data + size)); });
EM_JS(void, iwpviewProgress, (double done, double total), { Module.onProgress(done, total); });

namespace {

using iwphost::Error;
using iwphost::Result;

const iwphost::FilterApi& linkedFilter() { return iwphost::linkedFilterApi(); }

// Hands the page what has been written up to its last line end. The first piece is
// small, so that the first paragraph shows at once; later ones are large, so that the
// page's work per piece stays small beside the piece.
class PieceBuffer : public std::streambuf {
public:
    using Progress = std::function<void()>;
    explicit PieceBuffer(Progress progress) : progress_(std::move(progress)) {}

    // All that is left, the last line end or not.
    void finish() {
        if (!pending_.empty()) iwpviewOutput(pending_.data(), pending_.size());
        pending_.clear();
    }

protected:
    int_type overflow(int_type ch) override {
        if (ch == traits_type::eof()) return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        xsputn(&c, 1);
        return ch;
    }

    std::streamsize xsputn(const char* data, std::streamsize size) override {
        pending_.append(data, static_cast<size_t>(size));
        if (pending_.size() >= pieceBytes_) handOver();
        return size;
    }

private:
    static constexpr size_t firstPieceBytes = 4096;
    static constexpr size_t laterPieceBytes = size_t{1} << 20;

    void handOver() {
        const size_t end = pending_.rfind('\n');
        if (end == std::string::npos) return;
        iwpviewOutput(pending_.data(), end + 1);
        pending_.erase(0, end + 1);
        pieceBytes_ = laterPieceBytes;
        progress_();
    }

    Progress progress_;
    std::string pending_;
    size_t pieceBytes_ = firstPieceBytes;
};

std::string lastMessage;

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += ch;
        }
    }
    out += '"';
}

// What `iwpconv info --json` reports, with the Wang IWP test's answer.
std::string infoJson(std::span<const uint8_t> bytes) {
    const iwphost::ReadAt readAt = iwphost::readAtBytes(bytes);
    const iwphost::ProbeResult probe = iwphost::probeWangIwp(readAt, bytes.size());
    std::string out = "{\"isWangIwp\":";
    out += probe.isWangIwp ? "true" : "false";
    out += ",\"reason\":";
    appendJsonString(out, probe.reason);
    out += ",\"size\":" + std::to_string(bytes.size());
    if (!probe.isWangIwp || bytes.empty()) return out + "}";

    iwphost::DocumentInfo d = iwphost::describeDocument(readAt, bytes.size());
    // As iwpconv's info: a document cut short says so first.
    if (!probe.truncated.empty()) d.problems.insert(d.problems.begin(), "truncated: " + probe.truncated);
    iwphost::CountingSink counts;
    auto io = iwphost::memoryHostIo({bytes.begin(), bytes.end()}, {.keepLog = false});
    if (auto run = iwphost::runConversion(linkedFilter(), io->hostIo(), counts); !run) {
        out += ",\"error\":";
        appendJsonString(out, run.error().message);
        return out + "}";
    }
    iwphost::addCounts(d, counts);
    out += ",\"headerWords\":{";
    static constexpr const char* offsets[] = {"256", "258", "260", "262", "264"};
    for (size_t k = 0; k < d.headerWords.size(); ++k)
        out += std::string(k == 0 ? "" : ",") + "\"" + offsets[k] + "\":" + std::to_string(d.headerWords[k]);
    out += "},\"streams\":[";
    for (size_t k = 0; k < d.streams.size(); ++k) {
        const iwphost::StreamInfo& s = d.streams[k];
        out += std::string(k == 0 ? "" : ",") + "{\"firstBlock\":" + std::to_string(s.firstBlock) +
               ",\"chainBlocks\":" + std::to_string(s.chainBlocks) +
               ",\"endMarker\":" + (s.endMarker ? "true" : "false") + ",\"textBytes\":" + std::to_string(s.textBytes) +
               ",\"runPairs\":" + std::to_string(s.runPairs) + ",\"runWindows\":" + std::to_string(s.runWindows) +
               ",\"runTableClosed\":" + (s.runTableClosed ? "true" : "false") +
               ",\"formatLines\":" + std::to_string(s.formatLines) + ",\"characters\":" + std::to_string(s.characters) +
               "}";
    }
    out += "],\"paragraphs\":" + std::to_string(d.paragraphs);
    out += ",\"characters\":" + std::to_string(counts.characters());
    out += ",\"problems\":[";
    for (size_t k = 0; k < d.problems.size(); ++k) {
        if (k > 0) out += ',';
        appendJsonString(out, d.problems[k]);
    }
    return out + "]}";
}

// The conversion iwpconv makes of one file, to the page instead of a file. The output
// names its source as iwpconv's does: by the file's name, and iwpconv's version.
Result<size_t> convert(std::span<const uint8_t> bytes, iwphost::Format format, std::string_view name) {
    auto io = iwphost::memoryHostIo({bytes.begin(), bytes.end()}, {.keepLog = false});
    iwphost::LoggedHostIo* reader = io.get();
    PieceBuffer pieces(
        [reader] { iwpviewProgress(static_cast<double>(reader->position()), static_cast<double>(reader->size())); });
    std::ostream out(&pieces);
    auto charset = iwphost::charsetNamed("latin1");
    if (!charset) return charset.error();
    // The html and text formats say nothing of damage: the name and the generator are all.
    const iwphost::DocumentOrigin origin = iwphost::conversionOrigin(std::string(name), {}, {});
    auto writer = iwphost::makeWriter(format, out, **charset, {.origin = origin});
    if (!writer) return writer.error();
    auto run = iwphost::runConversion(linkedFilter(), io->hostIo(), **writer,
                                      {.registrations = iwphost::registrationsFor(format)});
    if (!run) return run.error();
    if (auto finished = (*writer)->finish(); !finished) return finished.error();
    if (!(*writer)->faults().empty())
        return Error{"the filter broke the host contract: " + (*writer)->faults().front()};
    pieces.finish();
    iwpviewProgress(static_cast<double>(bytes.size()), static_cast<double>(bytes.size()));
    return (*writer)->charactersDelivered();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* iwpview_info(const uint8_t* bytes, size_t size) {
    static std::string json;
    json = infoJson({bytes, size});
    return json.c_str();
}

// format: 0 html, 1 text. force: convert a file that fails the Wang IWP test. name: the
// file's name, in UTF-8.
EMSCRIPTEN_KEEPALIVE int iwpview_convert(const uint8_t* bytes, size_t size, int format, int force, const char* name) {
    const std::span<const uint8_t> input(bytes, size);
    lastMessage.clear();
    if (size == 0) {
        lastMessage = "the file is empty";
        return 1;
    }
    const iwphost::ProbeResult wang = iwphost::probeWangIwp(iwphost::readAtBytes(input), size);
    if (!wang.isWangIwp && force == 0) {
        lastMessage = "not a Wang IWP document: " + wang.reason;
        return 1;
    }
    Result<size_t> converted = convert(input, format == 1 ? iwphost::Format::text : iwphost::Format::html,
                                       name != nullptr ? name : "");
    if (!converted) {
        lastMessage = converted.error().message;
        return 2;
    }
    return 0;
}

EMSCRIPTEN_KEEPALIVE const char* iwpview_message() { return lastMessage.c_str(); }

}  // extern "C"
