// The page around the paragraphs of an HTML document: its head and style, and at its end
// the script that sizes the tabs. What a page says of each paragraph and span is the
// writer's (html_writer.h); this is what every page shares.
//
// The page is set in the PageFont, with a chain of fallbacks that keeps the advance of
// Liberation Mono (Courier New, Courier, then any monospaced face), and single spacing
// is that face's own line. Each tab is a span of class "tab"; the script at the end sizes
// each one so that the text after it starts at the paragraph's next stop (data-tabs).
#pragma once

#include <string>
#include <string_view>

#include "formats/page_font.h"

namespace iwphost::htmlpage {

// Single spacing as a CSS line-height: the line of Liberation Mono and Courier New, their
// ascent and descent (1705 and 615 of 2048 units to the em), which is also the height
// LibreOffice gives a single-spaced line of them.
inline constexpr double singleLineHeight = 2320.0 / 2048.0;

inline constexpr std::string_view defaultTitle = "Wang IWP document";

// Text in an element or an attribute value: & < > " as entities.
void appendEscaped(std::string& out, std::string_view text);
// A length or a ratio with four decimals, as every number on the page is written.
void appendNumber(std::string& out, double value);

// From the doctype to the opening of the body: the title, the generator's meta element
// when there is one, and the style sheet for the font.
std::string head(std::string_view title, std::string_view generator, const PageFont& font);
// The tab script and the end of the body and the page.
std::string_view tail();

}  // namespace iwphost::htmlpage
