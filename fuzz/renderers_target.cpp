// The converter's side on arbitrary files: every output format (through the librevenge
// adapter where the format is written by librevenge) with the latin1 and cp437 charsets,
// and the structure report of `iwpconv info`. The first byte chooses the format and the
// charset, the second whether a generated well-formed document is converted instead of
// the input's tail. Checks: the writer finishes and the filter kept the host contract;
// text, html and fodt are valid UTF-8; fodt is well-formed XML; the output, and what
// the structure report lists, stay bounded by the file.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/charset.h"
#include "formats/document_info.h"
#include "formats/registry.h"
#include "fuzz/fuzz_driver.h"
#include "host/filter_session.h"
#include "host/io.h"
#include "tests/kit/document_generator.h"
#include "tests/kit/linked_filter.h"
#ifdef IWP_WITH_LIBREVENGE
#include "librevenge/register_formats.h"
#endif

using namespace iwpfuzz;

namespace {

// Well-formed XML 1.0 as far as a writer can get it wrong: one root element, every
// element closed in order, attribute values quoted, no bare '<' or '&' in text, and no
// control character but tab, line feed and carriage return. The message says what broke.
class XmlChecker {
public:
    explicit XmlChecker(std::string_view xml) : x_(xml) {}

    std::string check() {
        std::vector<std::string_view> open;
        bool rootSeen = false;
        while (at_ < x_.size()) {
            const char c = x_[at_];
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return "a control character " + std::to_string(static_cast<int>(c)) + " at " + std::to_string(at_);
            if (c == '&') {
                if (!entity()) return "a bare '&' at " + std::to_string(at_);
                continue;
            }
            if (c != '<') {
                if (open.empty() && c != ' ' && c != '\t' && c != '\n' && c != '\r')
                    return "text outside the root element at " + std::to_string(at_);
                at_ += 1;
                continue;
            }
            if (skipPast("<?", "?>") || skipPast("<!--", "-->") || skipPast("<![CDATA[", "]]>")) continue;
            if (x_.compare(at_, 2, "</") == 0) {
                at_ += 2;
                const std::string_view name = this->name();
                skipSpace();
                if (name.empty() || !take('>')) return "a broken end tag at " + std::to_string(at_);
                if (open.empty() || open.back() != name) return "</" + std::string(name) + "> closes another element";
                open.pop_back();
                continue;
            }
            at_ += 1;
            const std::string_view name = this->name();
            if (name.empty()) return "a '<' that opens no tag at " + std::to_string(at_);
            if (open.empty() && rootSeen) return "a second root element";
            rootSeen = true;
            for (;;) {
                const bool spaced = skipSpace();
                if (take('>')) {
                    open.push_back(name);
                    break;
                }
                if (x_.compare(at_, 2, "/>") == 0) {
                    at_ += 2;
                    break;
                }
                if (!spaced || !attribute())
                    return "a broken attribute in <" + std::string(name) + "> at " + std::to_string(at_);
            }
        }
        if (!rootSeen) return "no root element";
        if (!open.empty()) return "<" + std::string(open.back()) + "> is never closed";
        return {};
    }

private:
    static bool isNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
               c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
    }
    std::string_view name() {
        const size_t from = at_;
        while (at_ < x_.size() && isNameChar(x_[at_])) at_ += 1;
        return x_.substr(from, at_ - from);
    }
    bool skipSpace() {
        const size_t from = at_;
        while (at_ < x_.size() && (x_[at_] == ' ' || x_[at_] == '\t' || x_[at_] == '\n' || x_[at_] == '\r')) at_ += 1;
        return at_ > from;
    }
    bool take(char c) {
        if (at_ < x_.size() && x_[at_] == c) {
            at_ += 1;
            return true;
        }
        return false;
    }
    bool skipPast(std::string_view open, std::string_view close) {
        if (x_.compare(at_, open.size(), open) != 0) return false;
        const size_t end = x_.find(close, at_ + open.size());
        at_ = end == std::string_view::npos ? x_.size() + 1 : end + close.size();
        if (at_ > x_.size()) fail("fodt: an unclosed " + std::string(open));
        return true;
    }
    bool entity() {
        at_ += 1;
        if (take('#')) {
            const bool hex = take('x');
            const size_t from = at_;
            while (at_ < x_.size() && (std::isxdigit(static_cast<unsigned char>(x_[at_])) != 0)) {
                if (!hex && !std::isdigit(static_cast<unsigned char>(x_[at_]))) return false;
                at_ += 1;
            }
            return at_ > from && take(';');
        }
        const std::string_view n = name();
        return (n == "amp" || n == "lt" || n == "gt" || n == "quot" || n == "apos") && take(';');
    }
    bool attribute() {
        if (name().empty()) return false;
        skipSpace();
        if (!take('=')) return false;
        skipSpace();
        if (at_ >= x_.size() || (x_[at_] != '"' && x_[at_] != '\'')) return false;
        const char quote = x_[at_++];
        while (at_ < x_.size() && x_[at_] != quote) {
            if (x_[at_] == '<') return false;
            if (x_[at_] == '&') {
                if (!entity()) return false;
            } else {
                at_ += 1;
            }
        }
        return take(quote);
    }

    std::string_view x_;
    size_t at_ = 0;
};

const iwphost::DocumentWriter* convertInto(const std::vector<uint8_t>& file, iwphost::Format format,
                                           const iwphost::Charset& charset, std::ostringstream& out,
                                           std::unique_ptr<iwphost::DocumentWriter>& keep) {
    auto writer = iwphost::makeWriter(format, out, charset);
    if (!writer) return nullptr;  // not built in
    keep = std::move(*writer);
    auto io = iwphost::memoryHostIo(file, {.keepLog = false});
    auto run = iwphost::runConversion(iwpkit::linkedFilter(), io->hostIo(), *keep,
                                      {.registrations = iwphost::registrationsFor(format)});
    if (!run) fail("a conversion from memory failed: " + run.error().message);
    if (auto done = keep->finish(); !done) fail("a writer could not finish: " + done.error().message);
    if (!keep->faults().empty()) fail("the filter broke the host contract: " + keep->faults().front());
    return keep.get();
}

void checkStructure(const std::vector<uint8_t>& file) {
    const iwphost::ReadAt readAt = [&](uint64_t offset, std::span<uint8_t> into) -> size_t {
        if (offset >= file.size()) return 0;
        const size_t n = std::min<size_t>(into.size(), file.size() - static_cast<size_t>(offset));
        std::copy_n(file.data() + offset, n, into.begin());
        return n;
    };
    const iwphost::DocumentInfo d = iwphost::describeDocument(readAt, file.size());
    if (d.fileSize != file.size()) fail("info: the file's size is misreported");
    if (d.streams.size() > 256) fail("info: more streams than the header can list");
    const size_t blocks = file.size() / 1024 + 1;
    for (const iwphost::StreamInfo& s : d.streams) {
        if (s.chainBlocks > blocks) fail("info: a chain of more distinct blocks than the file holds");
        if (s.textBytes > file.size()) fail("info: more text than the file holds");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef IWP_WITH_LIBREVENGE
    [[maybe_unused]] static const bool registered = (iwphost::registerLibrevengeFormats(), true);
#endif
    FuzzInput in(data, size);
    const uint8_t choice = in.byte();
    // pdf and docx are LibreOffice's export of the odt, not run here; leaving them out keeps
    // the format each stored input chooses.
    std::vector<iwphost::Format> formats;
    for (const iwphost::FormatInfo& f : iwphost::allFormats())
        if (!iwphost::isOfficeFormat(f.format)) formats.push_back(f.format);
    const iwphost::Format format = formats[choice % formats.size()];
    const auto charset = iwphost::charsetNamed((choice & 0x80) != 0 ? "cp437" : "latin1");
    if (!charset) fail("a charset of the converter is missing");
    const uint8_t source = in.byte();
    const std::vector<uint8_t> file = (source & 0x0F) == 0x0F ? iwptext::generateDocument(in.word()).file : in.rest();

    checkStructure(file);

    std::ostringstream out;
    std::unique_ptr<iwphost::DocumentWriter> writer;
    if (convertInto(file, format, **charset, out, writer) == nullptr) return 0;
    const std::string written = out.str();
    // Each byte of the file gives a few host calls, each call a bounded piece of output;
    // a stream listed 254 times in the header converts as often, and each paragraph may
    // carry the tab-stop list again.
    if (written.size() > (file.size() + 1024) * 4096) fail("output beyond any bound of the file");
    switch (format) {
        case iwphost::Format::text:
        case iwphost::Format::html:
            if (iwphost::invalidUtf8At(written) != std::string_view::npos) fail("invalid UTF-8 in the output");
            break;
        case iwphost::Format::fodt:
            if (iwphost::invalidUtf8At(written) != std::string_view::npos) fail("invalid UTF-8 in the output");
            if (const std::string broken = XmlChecker(written).check(); !broken.empty()) fail("fodt: " + broken);
            break;
        case iwphost::Format::odt:
            if (written.size() < 4 || std::memcmp(written.data(), "PK\x03\x04", 4) != 0) fail("odt: not a zip package");
            break;
        case iwphost::Format::raw:
        case iwphost::Format::trace:
        case iwphost::Format::pdf:
        case iwphost::Format::docx: break;
    }
    return 0;
}
