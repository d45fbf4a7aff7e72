#include "librevenge/html_generator.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

namespace iwphost {

namespace {

using librevenge::RVNGProperty;
using librevenge::RVNGPropertyList;

// Single spacing as a CSS line-height: the line of Liberation Mono and Courier New, their
// ascent and descent (1705 and 615 of 2048 units to the em), which is also the height
// LibreOffice gives a single-spaced line of them.
constexpr double singleLineHeight = 2320.0 / 2048.0;

// A font name as a CSS string, safe inside the style element.
std::string cssString(std::string_view name) {
    std::string out = "\"";
    for (char ch : name) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '<': out += "\\3c "; break;
            case '\n': case '\r': case '\f': out += ' '; break;
            default: out += ch; break;
        }
    }
    return out + "\"";
}

// The page's font, then the faces that keep Liberation Mono's advance of 0.6 em.
std::string fontFamily(const PageFont& font) {
    std::string chain = cssString(font.name);
    for (std::string_view fallback : {"Liberation Mono", "Courier New"})
        if (font.name != fallback) chain += ", " + cssString(fallback);
    return chain + ", Courier, monospace";
}

void appendEscaped(std::string& out, std::string_view text) {
    for (char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += ch; break;
        }
    }
}

double inchesOf(const RVNGProperty* p) {
    if (p == nullptr) return 0.0;
    switch (p->getUnit()) {
        case librevenge::RVNG_POINT: return p->getDouble() / 72.0;
        case librevenge::RVNG_TWIP: return p->getDouble() / 1440.0;
        default: return p->getDouble();
    }
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

constexpr std::string_view pageHead =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Wang IWP document</title>\n"
    "<style>\n"
    "body { margin: 0; background: #fff; color: #000; }\n";

// Liberation Mono's advance is 1229/2048 em, a hair over 0.6: a line of exactly as many
// characters as the ruler's width holds would overrun the text area by a fraction of a
// pixel and wrap a word early, where LibreOffice, which lays out in whole twips, keeps
// it. A paragraph's right edge lies a hundredth of an inch past the area's. A word longer
// than the line breaks where the line ends, as in LibreOffice.
constexpr std::string_view pageStyle =
    ".stream { margin: 0; }\n"
    "p { margin-top: 0; margin-bottom: 0; margin-right: -0.01in; white-space: pre-wrap; overflow-wrap: break-word; }\n"
    "p:empty::after { content: \"\\00a0\"; }\n"
    ".tab { display: inline-block; width: 2em; overflow: hidden; text-indent: 0; }\n"
    "sub, sup { font-size: 58%; line-height: 1.3; }\n"
    ".u1 { text-decoration: underline; }\n"
    ".u2 { text-decoration: underline double; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n";

// Sizes every tab, in order, by the rule LibreOffice applies to the OpenDocument outputs:
// a tab advances to the first stop to the right of where the text stands; at a decimal
// stop the text up to its first full stop (all of it, before the next tab, when it has
// none) ends on the stop; past the last stop, the next multiple of half an inch from the
// paragraph's margin.
constexpr std::string_view tabScript =
    "<script>\n"
    "(function () {\n"
    "  var px = 96, step = 0.5 * px;\n"
    "  function inTab(node) { return node.parentNode.classList && node.parentNode.classList.contains('tab'); }\n"
    "  function widthToFullStop(tab, texts) {\n"
    "    var range = document.createRange(), at = texts.indexOf(tab.firstChild);\n"
    "    range.setStartAfter(tab);\n"
    "    range.setEndAfter(tab);\n"
    "    for (var k = at + 1; k < texts.length && !inTab(texts[k]); k++) {\n"
    "      var dot = texts[k].data.indexOf('.');\n"
    "      range.setEnd(texts[k], dot >= 0 ? dot : texts[k].data.length);\n"
    "      if (dot >= 0) break;\n"
    "    }\n"
    "    return range.getBoundingClientRect().width;\n"
    "  }\n"
    "  document.querySelectorAll('p').forEach(function (p) {\n"
    "    var tabs = p.querySelectorAll('span.tab');\n"
    "    if (tabs.length === 0) return;\n"
    "    var stops = (p.dataset.tabs || '').split(',').filter(Boolean).map(function (s) {\n"
    "      return { x: parseFloat(s) * px, decimal: s.slice(-1) === 'd' };\n"
    "    }).filter(function (s) { return s.x >= 0; });\n"
    "    var texts = [], walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);\n"
    "    while (walker.nextNode()) texts.push(walker.currentNode);\n"
    "    var origin = p.getBoundingClientRect().left;\n"
    "    tabs.forEach(function (tab) {\n"
    "      tab.style.width = '0px';\n"
    "      var x = tab.getBoundingClientRect().left - origin;\n"
    "      var stop = stops.find(function (s) { return s.x > x + 0.05; });\n"
    "      if (!stop) stop = { x: (Math.floor(x / step + 1e-6) + 1) * step, decimal: false };\n"
    "      var target = stop.decimal ? stop.x - widthToFullStop(tab, texts) : stop.x;\n"
    "      tab.style.width = Math.max(0, target - x) + 'px';\n"
    "    });\n"
    "  });\n"
    "})();\n"
    "</script>\n";

}  // namespace

void HtmlTextGenerator::setDocumentMetaData(const RVNGPropertyList& propList) {
    if (const RVNGProperty* title = propList["dc:title"]) title_ = title->getStr().cstr();
    if (const RVNGProperty* generator = propList["meta:generator"]) generator_ = generator->getStr().cstr();
}

void HtmlTextGenerator::startDocument(const RVNGPropertyList&) {
    static constexpr std::string_view titleOpen = "<title>", titleClose = "</title>\n";
    const size_t open = pageHead.find(titleOpen), close = pageHead.find(titleClose);
    std::string head(pageHead.substr(0, open));
    head += titleOpen;
    appendEscaped(head, title_);
    head += titleClose;
    if (!generator_.empty()) {
        head += "<meta name=\"generator\" content=\"";
        appendEscaped(head, generator_);
        head += "\">\n";
    }
    head += pageHead.substr(close + titleClose.size());
    out_ << head << ".page { box-sizing: border-box; margin: 0 auto; font-family: " << fontFamily(font_)
         << "; font-size: " << number(font_.sizePoints) << "pt; }\n"
         << pageStyle;
}

void HtmlTextGenerator::endDocument() {
    while (openSpans_ > 0) closeSpan();
    if (inParagraph_) closeParagraph();
    while (openSections_ > 0) closeSection();
    if (inPage_) closePageSpan();
    out_ << tabScript << "</body>\n</html>\n";
    out_.flush();
}

void HtmlTextGenerator::openPageSpan(const RVNGPropertyList& propList) {
    if (inPage_) closePageSpan();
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
    if (inParagraph_) closeParagraph();
    out_ << "</div>\n";
    openSections_ -= 1;
}

void HtmlTextGenerator::openParagraph(const RVNGPropertyList& propList) {
    if (inParagraph_) closeParagraph();
    std::string style;
    if (const RVNGProperty* align = propList["fo:text-align"]) {
        std::string a = align->getStr().cstr();
        if (a == "center" || a == "right" || a == "left" || a == "justify") style += "text-align: " + a + "; ";
    }
    style += "margin-left: " + number(inchesOf(propList["fo:margin-left"])) + "in; ";
    style += "text-indent: " + number(inchesOf(propList["fo:text-indent"])) + "in; ";
    double lineHeight = singleLineHeight;
    if (const RVNGProperty* lh = propList["fo:line-height"]) {
        if (lh->getUnit() == librevenge::RVNG_PERCENT && lh->getDouble() > 0) lineHeight *= lh->getDouble();
    }
    style += "line-height: " + number(lineHeight) + ";";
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
    if (has("style:text-underline-type", "double")) classes = "u2";
    else if (has("style:text-underline-type", "single")) classes = "u1";
    out_ << (classes.empty() ? std::string("<span>") : "<span class=\"" + classes + "\">");
    openSpans_ += 1;
    // Nested elements carry what a reader of the markup, or a screen reader, knows by name.
    std::string inner;
    if (has("fo:font-weight", "bold")) inner += "<b>";
    if (const RVNGProperty* pos = propList["style:text-position"]) {
        const std::string v = pos->getStr().cstr();
        if (v.substr(0, 5) == "super") inner += "<sup>";
        else if (v.substr(0, 3) == "sub") inner += "<sub>";
    }
    out_ << inner;
    closers_.push_back(inner);
}

void HtmlTextGenerator::closeSpan() {
    if (openSpans_ == 0) return;
    std::string inner = closers_.back();
    closers_.pop_back();
    std::string close;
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
    const std::string_view all(text.cstr(), static_cast<size_t>(text.size()));
    size_t from = 0;
    for (size_t at = all.find_first_of("&<>\""); at != std::string_view::npos; at = all.find_first_of("&<>\"", from)) {
        out_.write(all.data() + from, static_cast<std::streamsize>(at - from));
        std::string entity;
        appendEscaped(entity, all.substr(at, 1));
        out_ << entity;
        from = at + 1;
    }
    out_.write(all.data() + from, static_cast<std::streamsize>(all.size() - from));
}

void HtmlTextGenerator::insertLineBreak() { out_ << "<br>"; }

}  // namespace iwphost
