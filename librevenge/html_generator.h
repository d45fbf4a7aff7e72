// A short HTML text generator on librevenge's RVNGTextInterface, written as the calls
// arrive: each paragraph goes to the stream when it closes, so memory stays flat
// however long the document is. Fed through the LibrevengeAdapter it writes the same
// page as HtmlWriter (formats/html_writer.h), which writes it without librevenge; the head,
// the style and the tab script are theirs in common (formats/html_page.h).
//
// librevenge's own RVNGHTMLTextGenerator is not used for two reasons. It writes a tab as
// a bare tab character, which a browser shows as one space, and it drops the tab stops,
// so the columns of a ruled table run together. And it builds the whole page in one
// string, with every style gathered into the head, until endDocument. It cannot be
// extended from outside to do otherwise: it escapes the text it is given and keeps its
// state private.
//
// Here every paragraph carries its own style (text-align, margin-left, text-indent,
// line-height) and its tab stops in a data-tabs attribute ("0.9,2.4d": inches from the
// paragraph's left margin, d for a decimal stop). Each tab is a span of class "tab";
// a small script at the end of the page sizes each one so that the text after it
// starts at the next stop (or, for a decimal stop, so that its full stop sits there),
// with stops every half inch from the paragraph's margin past the last one, as
// LibreOffice places its default stops in the OpenDocument outputs. Without the script
// a tab is a fixed gap. A section is a div of class "stream".
//
// The page is set in the PageFont, with a chain of fallbacks that keeps the advance of
// Liberation Mono (Courier New, Courier, then any monospaced face), and single spacing
// is that face's own line.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include <librevenge/librevenge.h>

#include "formats/page_font.h"

namespace iwphost {

class HtmlTextGenerator : public librevenge::RVNGTextInterface {
public:
    explicit HtmlTextGenerator(std::ostream& out, PageFont font = {}) : out_(out), font_(std::move(font)) {}

    // dc:title is the page's title, meta:generator its generator.
    void setDocumentMetaData(const librevenge::RVNGPropertyList& propList) override;
    void startDocument(const librevenge::RVNGPropertyList&) override;
    void endDocument() override;
    void definePageStyle(const librevenge::RVNGPropertyList&) override {}
    void defineEmbeddedFont(const librevenge::RVNGPropertyList&) override {}
    void openPageSpan(const librevenge::RVNGPropertyList& propList) override;
    void closePageSpan() override;
    void openHeader(const librevenge::RVNGPropertyList&) override {}
    void closeHeader() override {}
    void openFooter(const librevenge::RVNGPropertyList&) override {}
    void closeFooter() override {}
    void defineParagraphStyle(const librevenge::RVNGPropertyList&) override {}
    void openParagraph(const librevenge::RVNGPropertyList& propList) override;
    void closeParagraph() override;
    void defineCharacterStyle(const librevenge::RVNGPropertyList&) override {}
    void openSpan(const librevenge::RVNGPropertyList& propList) override;
    void closeSpan() override;
    void openLink(const librevenge::RVNGPropertyList&) override {}
    void closeLink() override {}
    void defineSectionStyle(const librevenge::RVNGPropertyList&) override {}
    void openSection(const librevenge::RVNGPropertyList&) override;
    void closeSection() override;
    void insertTab() override;
    void insertSpace() override;
    void insertText(const librevenge::RVNGString& text) override;
    void insertLineBreak() override;
    void insertField(const librevenge::RVNGPropertyList&) override {}
    void openOrderedListLevel(const librevenge::RVNGPropertyList&) override {}
    void openUnorderedListLevel(const librevenge::RVNGPropertyList&) override {}
    void closeOrderedListLevel() override {}
    void closeUnorderedListLevel() override {}
    void openListElement(const librevenge::RVNGPropertyList&) override {}
    void closeListElement() override {}
    void openFootnote(const librevenge::RVNGPropertyList&) override {}
    void closeFootnote() override {}
    void openEndnote(const librevenge::RVNGPropertyList&) override {}
    void closeEndnote() override {}
    void openComment(const librevenge::RVNGPropertyList&) override {}
    void closeComment() override {}
    void openTextBox(const librevenge::RVNGPropertyList&) override {}
    void closeTextBox() override {}
    void openTable(const librevenge::RVNGPropertyList&) override {}
    void openTableRow(const librevenge::RVNGPropertyList&) override {}
    void closeTableRow() override {}
    void openTableCell(const librevenge::RVNGPropertyList&) override {}
    void closeTableCell() override {}
    void insertCoveredTableCell(const librevenge::RVNGPropertyList&) override {}
    void closeTable() override {}
    void openFrame(const librevenge::RVNGPropertyList&) override {}
    void closeFrame() override {}
    void insertBinaryObject(const librevenge::RVNGPropertyList&) override {}
    void insertEquation(const librevenge::RVNGPropertyList&) override {}
    void openGroup(const librevenge::RVNGPropertyList&) override {}
    void closeGroup() override {}
    void defineGraphicStyle(const librevenge::RVNGPropertyList&) override {}
    void drawRectangle(const librevenge::RVNGPropertyList&) override {}
    void drawEllipse(const librevenge::RVNGPropertyList&) override {}
    void drawPolygon(const librevenge::RVNGPropertyList&) override {}
    void drawPolyline(const librevenge::RVNGPropertyList&) override {}
    void drawPath(const librevenge::RVNGPropertyList&) override {}
    void drawConnector(const librevenge::RVNGPropertyList&) override {}

private:
    std::ostream& out_;
    std::string title_ = "Wang IWP document";
    std::string generator_;
    PageFont font_;
    bool inParagraph_ = false;
    int openSpans_ = 0;
    std::vector<std::string> closers_;  // the inner elements each open span began
    int openSections_ = 0;
    bool inPage_ = false;
};

}  // namespace iwphost
