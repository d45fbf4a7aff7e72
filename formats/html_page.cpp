#include "formats/html_page.h"

#include <cstdio>

namespace iwphost::htmlpage {

namespace {

// A font name as a CSS string, safe inside the style element.
void appendCssString(std::string& out, std::string_view name) {
    out += '"';
    for (char ch : name) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '<': out += "\\3c "; break;
            case '\n':
            case '\r':
            case '\f': out += ' '; break;
            default: out += ch; break;
        }
    }
    out += '"';
}

// The page's font, then the faces that keep Liberation Mono's advance of 0.6 em.
void appendFontFamily(std::string& out, const PageFont& font) {
    appendCssString(out, font.name);
    for (std::string_view fallback : {"Liberation Mono", "Courier New"}) {
        if (font.name == fallback) continue;
        out += ", ";
        appendCssString(out, fallback);
    }
    out += ", Courier, monospace";
}

constexpr std::string_view pageHead =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n";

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
constexpr std::string_view pageTail =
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
    "</script>\n"
    "</body>\n"
    "</html>\n";

}  // namespace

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

void appendNumber(std::string& out, double value) {
    char text[32];
    const int size = std::snprintf(text, sizeof text, "%.4f", value);
    if (size > 0)
        out.append(text, static_cast<size_t>(size) < sizeof text ? static_cast<size_t>(size) : sizeof text - 1);
}

std::string head(std::string_view title, std::string_view generator, const PageFont& font) {
    std::string out(pageHead);
    out += "<title>";
    appendEscaped(out, title);
    out += "</title>\n";
    if (!generator.empty()) {
        out += "<meta name=\"generator\" content=\"";
        appendEscaped(out, generator);
        out += "\">\n";
    }
    out += "<style>\n";
    out += "body { margin: 0; background: #fff; color: #000; }\n";
    out += ".page { box-sizing: border-box; margin: 0 auto; font-family: ";
    appendFontFamily(out, font);
    out += "; font-size: ";
    appendNumber(out, font.sizePoints);
    out += "pt; }\n";
    out += pageStyle;
    return out;
}

std::string_view tail() { return pageTail; }

}  // namespace iwphost::htmlpage
