/*
 * Writes librevenge's document callbacks to a stream as an HTML page, each element as its call
 * arrives. The metadata is the exception: it is kept until startDocument writes the page head.
 * Counters and flags record which elements are open, and the close methods use them to close inner
 * elements first and to ignore a call with nothing to close. Paragraph and span properties become
 * inline styles, classes and nested elements.
 */
#include "librevenge/html_generator.h"

#include <ostream>
#include <string>
#include <string_view>

#include "formats/html_page.h"

namespace iwphost {

namespace {

using librevenge::RVNGProperty;
using librevenge::RVNGPropertyList;

using htmlpage::appendEscaped;
using htmlpage::singleLineHeight;

// A missing property counts as 0, and a value in a unit other than points or twips is taken as
// inches already: 36 points give 0.5, 720 twips also 0.5.
double inchesOf(const RVNGProperty* p) {
    if (p == nullptr) return 0.0;
    switch (p->getUnit()) {
        case librevenge::RVNG_POINT: return p->getDouble() / 72.0;
        case librevenge::RVNG_TWIP: return p->getDouble() / 1440.0;
        default: return p->getDouble();
    }
}

std::string number(double v) {
    std::string out;
    htmlpage::appendNumber(out, v);
    return out;
}

}  // namespace

// Must be called before startDocument, which writes both values into the head; a later change
// would not reach the output.
void HtmlTextGenerator::setDocumentMetaData(const RVNGPropertyList& propList) {
    if (const RVNGProperty* title = propList["dc:title"]) title_ = title->getStr().cstr();
    if (const RVNGProperty* generator = propList["meta:generator"]) generator_ = generator->getStr().cstr();
}

void HtmlTextGenerator::startDocument(const RVNGPropertyList&) { out_ << htmlpage::head(title_, generator_, font_); }

// Closes whatever the caller left open, from spans outwards to the page, so that the tail follows
// balanced elements.
void HtmlTextGenerator::endDocument() {
    while (openSpans_ > 0) closeSpan();
    if (inParagraph_) closeParagraph();
    while (openSections_ > 0) closeSection();
    if (inPage_) closePageSpan();
    out_ << htmlpage::tail();
    out_.flush();
}

void HtmlTextGenerator::openPageSpan(const RVNGPropertyList& propList) {
    if (inPage_) closePageSpan();
    // A page without a width gets 8.5 inches, while missing margins become 0. The margins go out
    // as padding in the CSS order top, right, bottom, left.
    double width = propList["fo:page-width"] ? inchesOf(propList["fo:page-width"]) : 8.5;
    double left = inchesOf(propList["fo:margin-left"]);
    double right = inchesOf(propList["fo:margin-right"]);
    double top = inchesOf(propList["fo:margin-top"]);
    double bottom = inchesOf(propList["fo:margin-bottom"]);
    out_ << "<div class=\"page\" style=\"width: " << number(width) << "in; padding: " << number(top) << "in "
         << number(right) << "in " << number(bottom) << "in " << number(left) << "in;\">\n";
    inPage_ = true;
}

void HtmlTextGenerator::closePageSpan() {
    if (!inPage_) return;
    while (openSections_ > 0) closeSection();
    out_ << "</div>\n";
    inPage_ = false;
}

void HtmlTextGenerator::openSection(const RVNGPropertyList&) {
    out_ << "<div class=\"stream\">\n";
    openSections_ += 1;
}

void HtmlTextGenerator::closeSection() {
    if (openSections_ == 0) return;
    // A paragraph may not outlive its section, or the closing tags would come in the wrong order.
    if (inParagraph_) closeParagraph();
    out_ << "</div>\n";
    openSections_ -= 1;
}

void HtmlTextGenerator::openParagraph(const RVNGPropertyList& propList) {
    if (inParagraph_) closeParagraph();
    std::string style;
    if (const RVNGProperty* align = propList["fo:text-align"]) {
        std::string a = align->getStr().cstr();
        // Only these four values are copied into the style attribute; with another one no
        // alignment is written.
        if (a == "center" || a == "right" || a == "left" || a == "justify") style += "text-align: " + a + "; ";
    }
    style += "margin-left: " + number(inchesOf(propList["fo:margin-left"])) + "in; ";
    style += "text-indent: " + number(inchesOf(propList["fo:text-indent"])) + "in; ";
    // The percentage arrives as a factor, so double spacing, sent as 2.0, doubles
    // singleLineHeight. A paragraph with only style:line-height-at-least keeps the single height,
    // because that property is not read here.
    double lineHeight = singleLineHeight;
    if (const RVNGProperty* lh = propList["fo:line-height"]) {
        if (lh->getUnit() == librevenge::RVNG_PERCENT && lh->getDouble() > 0) lineHeight *= lh->getDouble();
    }
    style += "line-height: " + number(lineHeight) + ";";
    // Positions in inches are joined by commas, with a d directly after each stop of type char. A
    // left stop at 1 and a decimal stop at 2.5 thus give two entries, the second ending in d.
    std::string tabs;
    if (const librevenge::RVNGPropertyListVector* stops = propList.child("style:tab-stops")) {
        for (unsigned long k = 0; k < stops->count(); ++k) {
            const RVNGPropertyList& stop = (*stops)[k];
            if (!tabs.empty()) tabs += ',';
            tabs += number(inchesOf(stop["style:position"]));
            const RVNGProperty* type = stop["style:type"];
            if (type != nullptr && std::string_view(type->getStr().cstr()) == "char") tabs += 'd';
        }
    }
    std::string tag = "<p style=\"" + style + "\"";
    // Without stops the attribute is left out, not written empty.
    if (!tabs.empty()) tag += " data-tabs=\"" + tabs + "\"";
    tag += ">";
    out_ << tag;
    inParagraph_ = true;
}

void HtmlTextGenerator::closeParagraph() {
    if (!inParagraph_) return;
    while (openSpans_ > 0) closeSpan();
    out_ << "</p>\n";
    inParagraph_ = false;
}

void HtmlTextGenerator::openSpan(const RVNGPropertyList& propList) {
    std::string classes;
    auto has = [&](const char* key, std::string_view value) {
        const RVNGProperty* p = propList[key];
        return p != nullptr && std::string_view(p->getStr().cstr()) == value;
    };
    // A span has at most one underline class, and double is tested first.
    if (has("style:text-underline-type", "double")) classes = "u2";
    else if (has("style:text-underline-type", "single")) classes = "u1";
    out_ << (classes.empty() ? std::string("<span>") : "<span class=\"" + classes + "\">");
    openSpans_ += 1;
    // Nested elements carry what a reader of the markup, or a screen reader, knows by name.
    std::string inner;
    if (has("fo:font-weight", "bold")) inner += "<b>";
    if (const RVNGProperty* pos = propList["style:text-position"]) {
        const std::string v = pos->getStr().cstr();
        // Only the start of the value is compared, because a size may follow the word, as in
        // "super 58%".
        if (v.substr(0, 5) == "super") inner += "<sup>";
        else if (v.substr(0, 3) == "sub") inner += "<sub>";
    }
    out_ << inner;
    // Pushed even when empty, so closers_ has one entry for each open span and closeSpan can take
    // the last one without a test.
    closers_.push_back(inner);
}

void HtmlTextGenerator::closeSpan() {
    if (openSpans_ == 0) return;
    std::string inner = closers_.back();
    closers_.pop_back();
    std::string close;
    // The order is the reverse of openSpan's: bold was opened before the raised or lowered text,
    // so it is closed after it.
    if (inner.find("<sup>") != std::string::npos) close += "</sup>";
    if (inner.find("<sub>") != std::string::npos) close += "</sub>";
    if (inner.find("<b>") != std::string::npos) close += "</b>";
    out_ << close << "</span>";
    openSpans_ -= 1;
}

void HtmlTextGenerator::insertTab() { out_ << "<span class=\"tab\">&#9;</span>"; }

void HtmlTextGenerator::insertSpace() { out_ << ' '; }

// The text between the characters that need an entity goes out as it is, in one write.
void HtmlTextGenerator::insertText(const librevenge::RVNGString& text) {
    // size() counts bytes, not characters, so the view covers the whole UTF-8 text.
    const std::string_view all(text.cstr(), static_cast<size_t>(text.size()));
    size_t from = 0;
    // Each search starts just past the last character replaced. For a&b&c the writes are a,
    // entity, b, entity, and the c is left for the write after the loop.
    for (size_t at = all.find_first_of("&<>\""); at != std::string_view::npos; at = all.find_first_of("&<>\"", from)) {
        out_.write(all.data() + from, static_cast<std::streamsize>(at - from));
        std::string entity;
        appendEscaped(entity, all.substr(at, 1));
        out_ << entity;
        from = at + 1;
    }
    // Sends the rest: the whole text when nothing needed an entity, no bytes when the last
    // character did.
    out_.write(all.data() + from, static_cast<std::streamsize>(all.size() - from));
}

void HtmlTextGenerator::insertLineBreak() { out_ << "<br>"; }

}  // namespace iwphost
