// An RVNGTextInterface that keeps what a document library would build: sections of
// paragraphs, each with its properties and its spans; and the names of all calls in
// order. Property values are kept as librevenge prints them ("0.6000in", "center").
#pragma once

#include <map>
#include <string>
#include <vector>

#include <librevenge/librevenge.h>

namespace iwptest {

using Properties = std::map<std::string, std::string>;

// A stretch of text between openSpan and closeSpan. Text and tabs are joined in the order they
// came, so one string shows where each tab stood.
struct RecordedSpan {
    Properties properties;
    std::string text;  // a tab as '\t'
};

// What openParagraph passed, filled up later by the spans that follow it. Tab stops are held apart
// from the properties because they arrive as a nested list, one set of properties per stop.
struct RecordedParagraph {
    Properties properties;
    std::vector<Properties> tabStops;
    std::vector<RecordedSpan> spans;
    size_t section = 0;  // 1 for the first section, 0 outside any

    // Joins the spans, so the result does not depend on how the text was split into them.
    std::string text() const {
        std::string t;
        for (const RecordedSpan& s : spans) t += s.text;
        return t;
    }
};

// Two records are kept side by side: `calls` has the bare names in order, to check nesting and
// framing, while `paragraphs` has the content. Callbacks that the class does not interpret still
// land in `calls`, so an unexpected one can be noticed.
class DocumentRecorder : public librevenge::RVNGTextInterface {
public:
    std::vector<std::string> calls;
    std::vector<RecordedParagraph> paragraphs;
    size_t sections = 0;

    // Flattens a property list into strings. Entries with a child list have no single value and
    // are skipped; openParagraph fetches the one it needs, the tab stops, by name.
    static Properties propertiesOf(const librevenge::RVNGPropertyList& list) {
        Properties p;
        librevenge::RVNGPropertyList::Iter it(list);
        // next() steps first and then tells whether there is an entry, so after rewind() the first
        // call reaches the first property and an empty list never enters the loop.
        for (it.rewind(); it.next();)
            if (it.child() == nullptr) p[it.key()] = it()->getStr().cstr();
        return p;
    }

    void openSection(const librevenge::RVNGPropertyList&) override {
        calls.push_back("openSection");
        // The count rises on opening, so paragraphs in the first section get number 1, and 0 is
        // left for those outside any section.
        sections += 1;
        inSection_ = true;
    }
    void closeSection() override {
        calls.push_back("closeSection");
        inSection_ = false;
    }
    void openParagraph(const librevenge::RVNGPropertyList& list) override {
        calls.push_back("openParagraph");
        RecordedParagraph p;
        p.properties = propertiesOf(list);
        // The child is null when a paragraph has no tab stops, and the vector then stays empty.
        if (const librevenge::RVNGPropertyListVector* stops = list.child("style:tab-stops"))
            for (unsigned long k = 0; k < stops->count(); ++k) p.tabStops.push_back(propertiesOf((*stops)[k]));
        // `sections` keeps its value after a section closes, so the flag is needed to tell a
        // paragraph between sections from one inside the last.
        p.section = inSection_ ? sections : 0;
        paragraphs.push_back(p);
    }
    // Nothing is marked as closed: a span opened after this would still be added to the last
    // paragraph, and only the order in `calls` would show it.
    void closeParagraph() override { calls.push_back("closeParagraph"); }
    // A span before the first paragraph has nowhere to go and is kept by name only.
    void openSpan(const librevenge::RVNGPropertyList& list) override {
        calls.push_back("openSpan");
        if (!paragraphs.empty()) paragraphs.back().spans.push_back({propertiesOf(list), {}});
    }
    void closeSpan() override { calls.push_back("closeSpan"); }
    // Tabs and text go to the newest span. Without one they appear in `calls` but not in the
    // content, so a missing openSpan shows as missing text.
    void insertTab() override {
        calls.push_back("insertTab");
        if (!paragraphs.empty() && !paragraphs.back().spans.empty()) paragraphs.back().spans.back().text += '\t';
    }
    void insertText(const librevenge::RVNGString& text) override {
        calls.push_back("insertText");
        if (!paragraphs.empty() && !paragraphs.back().spans.empty()) paragraphs.back().spans.back().text += text.cstr();
    }

// The callback's name is turned into the string that is recorded, so the two can't differ.
// `override` makes the build fail if a name or its parameters don't match the interface. This form
// is for callbacks with a property list, and drops the list.
#define IWP_RECORD_LIST(name) \
    void name(const librevenge::RVNGPropertyList&) override { calls.push_back(#name); }
// The same for callbacks without parameters.
#define IWP_RECORD_NONE(name) \
    void name() override { calls.push_back(#name); }
    // The interface's callbacks are pure virtual, so each needs a body before a recorder can be
    // created. insertSpace and insertLineBreak are among them: they are logged but add nothing to
    // a paragraph's text().
    IWP_RECORD_LIST(setDocumentMetaData)
    IWP_RECORD_LIST(startDocument)
    IWP_RECORD_NONE(endDocument)
    IWP_RECORD_LIST(definePageStyle)
    IWP_RECORD_LIST(defineEmbeddedFont)
    IWP_RECORD_LIST(openPageSpan)
    IWP_RECORD_NONE(closePageSpan)
    IWP_RECORD_LIST(openHeader)
    IWP_RECORD_NONE(closeHeader)
    IWP_RECORD_LIST(openFooter)
    IWP_RECORD_NONE(closeFooter)
    IWP_RECORD_LIST(defineParagraphStyle)
    IWP_RECORD_LIST(defineCharacterStyle)
    IWP_RECORD_LIST(openLink)
    IWP_RECORD_NONE(closeLink)
    IWP_RECORD_LIST(defineSectionStyle)
    IWP_RECORD_NONE(insertSpace)
    IWP_RECORD_NONE(insertLineBreak)
    IWP_RECORD_LIST(insertField)
    IWP_RECORD_LIST(openOrderedListLevel)
    IWP_RECORD_LIST(openUnorderedListLevel)
    IWP_RECORD_NONE(closeOrderedListLevel)
    IWP_RECORD_NONE(closeUnorderedListLevel)
    IWP_RECORD_LIST(openListElement)
    IWP_RECORD_NONE(closeListElement)
    IWP_RECORD_LIST(openFootnote)
    IWP_RECORD_NONE(closeFootnote)
    IWP_RECORD_LIST(openEndnote)
    IWP_RECORD_NONE(closeEndnote)
    IWP_RECORD_LIST(openComment)
    IWP_RECORD_NONE(closeComment)
    IWP_RECORD_LIST(openTextBox)
    IWP_RECORD_NONE(closeTextBox)
    IWP_RECORD_LIST(openTable)
    IWP_RECORD_LIST(openTableRow)
    IWP_RECORD_NONE(closeTableRow)
    IWP_RECORD_LIST(openTableCell)
    IWP_RECORD_NONE(closeTableCell)
    IWP_RECORD_LIST(insertCoveredTableCell)
    IWP_RECORD_NONE(closeTable)
    IWP_RECORD_LIST(openFrame)
    IWP_RECORD_NONE(closeFrame)
    IWP_RECORD_LIST(insertBinaryObject)
    IWP_RECORD_LIST(insertEquation)
    IWP_RECORD_LIST(openGroup)
    IWP_RECORD_NONE(closeGroup)
    IWP_RECORD_LIST(defineGraphicStyle)
    IWP_RECORD_LIST(drawRectangle)
    IWP_RECORD_LIST(drawEllipse)
    IWP_RECORD_LIST(drawPolygon)
    IWP_RECORD_LIST(drawPolyline)
    IWP_RECORD_LIST(drawPath)
    IWP_RECORD_LIST(drawConnector)
#undef IWP_RECORD_LIST
#undef IWP_RECORD_NONE

private:
    // True between openSection and closeSection; read only when a paragraph opens.
    bool inSection_ = false;
};

}  // namespace iwptest
