#include "formats/html_writer.h"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string_view>

#include "formats/html_page.h"
#include "formats/markup_text.h"

namespace iwphost {

namespace {

constexpr double twipsPerInch = 1440.0;
constexpr int32_t singleSpacingTwips = 240;
// The filter sends at most 200 stops in a list; more can only come from a foreign host
// call, and are not kept.
constexpr size_t maxTabStops = 200;
constexpr size_t firstBodyBytes = 16 * 1024;

// Host attribute ids, by their bit in Attributes.
constexpr int32_t attributeIds[] = {2, 4, 5, 10, 11};
enum : uint8_t { bold = 1, underline = 2, doubleUnderline = 4, superscript = 8, subscript = 16 };

constexpr std::string_view tabMarkup = "<span class=\"tab\">&#9;</span>";
// US Letter with one-inch margins: the text area that the ruler's columns measure.
constexpr std::string_view pageOpen =
    "<div class=\"page\" style=\"width: 8.5000in; padding: 1.0000in 1.0000in 1.0000in 1.0000in;\">\n";

void appendInches(std::string& out, int32_t twips) {
    htmlpage::appendNumber(out, twips / twipsPerInch);
    out += "in";
}

}  // namespace

HtmlWriter::HtmlWriter(std::ostream& out, const Charset& charset, const WriterSettings& settings)
    : out_(out),
      title_(settings.origin.sourceName.empty() ? std::string(htmlpage::defaultTitle)
                                                : markupSafeText(settings.origin.sourceName)),
      generator_(markupSafeText(settings.origin.generator)),
      font_(settings.font),
      buffer_(new char[flushBytes]),
      body_(new char[firstBodyBytes]),
      bodyCapacity_(firstBodyBytes) {
    const auto toHtml = [](const EncodedChar& e) {
        HtmlChar c{{}, e.size, e.size};
        std::string_view entity;
        if (e.size == 1) {
            switch (e.bytes[0]) {
                case '&': entity = "&amp;"; break;
                case '<': entity = "&lt;"; break;
                case '>': entity = "&gt;"; break;
                case '"': entity = "&quot;"; break;
                default: break;
            }
        }
        if (entity.empty()) {
            std::copy(e.bytes.begin(), e.bytes.end(), c.bytes.begin());
        } else {
            std::copy(entity.begin(), entity.end(), c.bytes.begin());
            c.size = static_cast<uint8_t>(entity.size());
        }
        return c;
    };
    const EncodedTable encoded = encodedTable(charset, &markupSafeCodePoint);
    for (size_t k = 0; k < encoded.size(); ++k) chars_[k] = toHtml(encoded[k]);
    replacement_ = toHtml(encodeUtf8(replacementCharacter));
    softHyphen_ = toHtml(encodeUtf8(specialCode6Character));
}

// The span that opens a run of the attributes in force: the underline as its class, and
// inside it the elements a reader of the markup, or a screen reader, knows by name.
void HtmlWriter::openRun(std::string& into) const {
    if (attributes_ & doubleUnderline) into += "<span class=\"u2\">";
    else if (attributes_ & underline) into += "<span class=\"u1\">";
    else into += "<span>";
    if (attributes_ & bold) into += "<b>";
    if (attributes_ & superscript) into += "<sup>";
    else if (attributes_ & subscript) into += "<sub>";
}

void HtmlWriter::closeRun(std::string& into, Attributes attributes) const {
    if (attributes & superscript) into += "</sup>";
    else if (attributes & subscript) into += "</sub>";
    if (attributes & bold) into += "</b>";
    into += "</span>";
}

void HtmlWriter::closeTextRun() {
    if (lastRun_ == Run::text) {
        scratch_.clear();
        closeRun(scratch_, runAttributes_);
        hold(scratch_);
    }
    lastRun_ = Run::none;
    runOpen_ = false;
}

void HtmlWriter::growBody(size_t needed) {
    size_t capacity = bodyCapacity_;
    while (capacity < needed) capacity *= 2;
    std::unique_ptr<char[]> grown(new char[capacity]);
    std::memcpy(grown.get(), body_.get(), bodyUsed_);
    body_ = std::move(grown);
    bodyCapacity_ = capacity;
}

void HtmlWriter::hold(std::string_view markup) {
    if (bodyUsed_ + markup.size() > bodyCapacity_) growBody(bodyUsed_ + markup.size());
    std::memcpy(body_.get() + bodyUsed_, markup.data(), markup.size());
    bodyUsed_ += markup.size();
}

void HtmlWriter::holdChar(const HtmlChar& c) {
    if (bodyUsed_ + sizeof c.bytes > bodyCapacity_) growBody(bodyUsed_ + sizeof c.bytes);
    std::memcpy(body_.get() + bodyUsed_, c.bytes.data(), sizeof c.bytes);
    bodyUsed_ += c.size;
}

// A character that does not join the open run: it starts a run of its own unless the
// last run is text with the attributes in force (an attribute set to what it was).
void HtmlWriter::appendText(const HtmlChar& c) {
    bool newRun = lastRun_ != Run::text || runAttributes_ != attributes_;
    size_t cost = c.textSize + (newRun ? runBytes : 0);
    if (held_ + cost > maxParagraphBytes) {
        flushParagraph();
        newRun = true;
        cost = c.textSize + runBytes;
    }
    if (newRun) {
        closeTextRun();
        scratch_.clear();
        openRun(scratch_);
        hold(scratch_);
        lastRun_ = Run::text;
        runAttributes_ = attributes_;
    }
    holdChar(c);
    held_ += cost;
    runOpen_ = true;
}

void HtmlWriter::emitSpecial(uint32_t code) {
    if (ended_) return;
    switch (code) {
        case specialTab:
            if (held_ + runBytes > maxParagraphBytes) flushParagraph();
            closeTextRun();
            scratch_.clear();
            openRun(scratch_);
            scratch_ += tabMarkup;
            closeRun(scratch_, attributes_);
            hold(scratch_);
            lastRun_ = Run::tab;
            runAttributes_ = attributes_;
            held_ += runBytes;
            break;
        case specialStreamChange: streamEnded_ = true; break;
        case specialCode6: appendText(softHyphen_); break;
        default: break;
    }
}

void HtmlWriter::emitTabStop(const TabStopDef& stop) {
    std::vector<TabStopDef>& list = collectingStops_ ? incomingStops_ : tabStops_;
    if (list.size() < maxTabStops) list.push_back(stop);
    if (!collectingStops_) tagStale_ = true;
}

void HtmlWriter::setLineSpacing(uint32_t, int32_t twips, uint32_t, uint32_t) {
    lineSpacing_ = twips;
    tagStale_ = true;
}

void HtmlWriter::setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) {
    switch (selector) {
        case formatAttribute:
            for (size_t k = 0; k < std::size(attributeIds); ++k) {
                if (attributeIds[k] != a) continue;
                const auto bit = static_cast<Attributes>(1u << k);
                attributes_ = static_cast<Attributes>(b != 0 ? attributes_ | bit : attributes_ & ~bit);
            }
            runOpen_ = false;
            break;
        case formatAlignment:
            alignment_ = a;
            tagStale_ = true;
            break;
        case formatIndent:
            indentLines_ = a;
            indentFirst_ = c;
            tagStale_ = true;
            break;
        case formatTabListOpen:
            collectingStops_ = true;
            incomingStops_.clear();
            break;
        case formatTabListClose:
            if (collectingStops_) tabStops_.swap(incomingStops_);
            collectingStops_ = false;
            tagStale_ = true;
            break;
        default: break;
    }
}

int32_t HtmlWriter::emitBreak(uint32_t code, uint32_t) {
    if (ended_) return 0;
    if (code == breakParagraph) {
        flushParagraph();
        if (streamEnded_) closeSectionIfOpen();
    } else if (code == breakDocument) {
        endDocument();
    }
    return 0;
}

// Spacing below single was the typist's way to set lines close together on paper; on a
// page set in a font of its own height it would print them on top of each other, so it
// is shown as single spacing.
void HtmlWriter::renderParagraphTag() {
    std::string& tag = paragraphTag_;
    tag.assign("<p style=\"text-align: ");
    tag += alignment_ == 3 ? "center" : "left";
    tag += "; margin-left: ";
    appendInches(tag, indentLines_);
    tag += "; text-indent: ";
    appendInches(tag, indentFirst_ - indentLines_);
    tag += "; line-height: ";
    double lineHeight = htmlpage::singleLineHeight;
    if (lineSpacing_ >= singleSpacingTwips) lineHeight *= static_cast<double>(lineSpacing_) / singleSpacingTwips;
    htmlpage::appendNumber(tag, lineHeight);
    tag += ";\"";
    if (!tabStops_.empty()) {
        tag += " data-tabs=\"";
        for (size_t k = 0; k < tabStops_.size(); ++k) {
            if (k > 0) tag += ',';
            htmlpage::appendNumber(tag, (tabStops_[k].position - indentLines_) / twipsPerInch);
            if (tabStops_[k].type == 4) tag += 'd';
        }
        tag += '"';
    }
    tag += '>';
    tagStale_ = false;
}

void HtmlWriter::flushParagraph() {
    closeTextRun();
    startIfNeeded();
    if (!sectionOpen_) {
        put("<div class=\"stream\">\n");
        sectionOpen_ = true;
    }
    if (tagStale_) renderParagraphTag();
    put(paragraphTag_);
    put({body_.get(), bodyUsed_});
    put("</p>\n");
    bodyUsed_ = 0;
    held_ = 0;
    paragraphs_ += 1;
}

void HtmlWriter::startIfNeeded() {
    if (started_) return;
    started_ = true;
    put(htmlpage::head(title_, generator_, font_));
    put(pageOpen);
}

void HtmlWriter::closeSectionIfOpen() {
    if (sectionOpen_) put("</div>\n");
    sectionOpen_ = false;
    streamEnded_ = false;
}

// A last paragraph without its paragraph end still holds text.
void HtmlWriter::endDocument() {
    if (held_ > 0) flushParagraph();
    startIfNeeded();
    closeSectionIfOpen();
    put("</div>\n");
    put(htmlpage::tail());
    ended_ = true;
    flush();
    out_.flush();
}

// A long paragraph goes out in pieces of the buffer's size, as everything else does.
void HtmlWriter::put(std::string_view bytes) {
    while (bytes.size() > flushBytes - used_) {
        const size_t room = flushBytes - used_;
        std::memcpy(buffer_.get() + used_, bytes.data(), room);
        used_ += room;
        bytes.remove_prefix(room);
        flush();
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

void HtmlWriter::flush() {
    if (used_ == 0) return;
    out_.write(buffer_.get(), static_cast<std::streamsize>(used_));
    if (!out_) writeFailed_ = true;
    used_ = 0;
}

Result<DocumentWriter::Done> HtmlWriter::finish() {
    if (finished_) return Done{};
    finished_ = true;
    if (!ended_) endDocument();
    flush();
    out_.flush();
    if (writeFailed_ || !out_) return Error{"cannot write the output"};
    return Done{};
}

}  // namespace iwphost
