// The HTML output: one page, written as the calls arrive into a buffer of bounded size,
// without librevenge. Each paragraph is rendered as its characters come and goes out at
// its break, so memory stays flat however long the document is.
//
// The filter sends a paragraph's properties (alignment, indents, tab stops, line
// spacing) before or during the paragraph and its break after it, while the p element
// names them first. So the writer renders the paragraph's spans into a buffer of their
// own and puts the element, with the properties in force at the break, before them. A
// paragraph that would hold more than maxParagraphBytes (its UTF-8 text, and runBytes
// for each run of text and each tab) goes out in pieces of that size, each a paragraph
// of its own: the same pieces as the formats written through the librevenge adapter.
//
// What the page holds:
//   the head          title: the source's file name (or "Wang IWP document"); the
//                     generator's meta element; the style sheet for the PageFont
//   the page          a div of class "page", US Letter with one-inch margins
//   a text stream     a div of class "stream", closed by the paragraph end that follows
//                     SOEmitSpecial 4
//   a paragraph       p with its own style: text-align (left; center for alignment 3),
//                     margin-left (the indent's a), text-indent (c - a), line-height
//                     (single spacing times twips / 240; below 240, single); its tab
//                     stops in data-tabs ("0.9,2.4d": inches from the margin, d for a
//                     decimal stop)
//   a run of text     a span per run of equal attributes: class u1 or u2 for underline
//                     single or double (attributes 4, 5), with b for bold (2) and sup or
//                     sub (10, 11) inside it
//   a tab             a span of class "tab", inside a span of the attributes in force
//   special 6         a soft hyphen, U+00AD
//   characters        through the Charset to UTF-8, & < > " as entities; a code that maps
//                     to a control character, to nothing valid, or lies above 255 is
//                     U+FFFD
// Every length is in inches with four decimals. The end of the page carries the script
// that sizes the tabs (formats/html_page.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "formats/charset.h"
#include "formats/writer_settings.h"
#include "host/sink.h"

namespace iwphost {

class HtmlWriter final : public DocumentWriter {
public:
    static constexpr size_t maxParagraphBytes = size_t{1} << 20;
    // What a run of text or a tab counts toward maxParagraphBytes: a string and its kind
    // and attributes, as the librevenge adapter holds one, so that both formats cut an
    // overlong paragraph at the same place.
    static constexpr size_t runBytes = sizeof(std::string) + 8;

    // settings.origin: the title and the generator; settings.font: the page's face.
    HtmlWriter(std::ostream& out, const Charset& charset, const WriterSettings& settings = {});

    // The common case inline: a character that joins the run of text that is open.
    void emitChar(uint32_t ch) override {
        const HtmlChar& c = ch < 256 ? chars_[ch] : replacement_;
        if (runOpen_ && held_ + c.textSize <= maxParagraphBytes && bodyUsed_ + sizeof c.bytes <= bodyCapacity_)
            [[likely]] {
            std::memcpy(body_.get() + bodyUsed_, c.bytes.data(), sizeof c.bytes);
            bodyUsed_ += c.size;
            held_ += c.textSize;
            return;
        }
        if (!ended_) appendText(c);
    }
    void emitSpecial(uint32_t code) override;
    void emitTabStop(const TabStopDef& stop) override;
    int32_t emitBreak(uint32_t code, uint32_t zero) override;
    void setLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c) override;
    void setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) override;

    // Ends the page if the document's end has not, writes what is held and reports the
    // first write error; a second call does nothing. Content after the end is dropped.
    Result<Done> finish() override;

    size_t paragraphs() const { return paragraphs_; }

private:
    // A character as it stands in the page: its UTF-8 form or its entity, padded so that
    // it is copied whole; textSize is its UTF-8 size, which the paragraph's bound counts.
    struct HtmlChar {
        std::array<char, 8> bytes;
        uint8_t size;
        uint8_t textSize;
    };
    // Bits of the host attributes 2, 4, 5, 10, 11.
    using Attributes = uint8_t;
    enum class Run : uint8_t { none, text, tab };

    void appendText(const HtmlChar& c);
    void openRun(std::string& into) const;
    void closeRun(std::string& into, Attributes attributes) const;
    void closeTextRun();
    void hold(std::string_view markup);
    void holdChar(const HtmlChar& c);
    void growBody(size_t needed);
    void flushParagraph();
    void renderParagraphTag();
    void startIfNeeded();
    void closeSectionIfOpen();
    void endDocument();
    void put(std::string_view bytes);
    void flush();

    static constexpr size_t flushBytes = 64 * 1024;

    std::ostream& out_;
    std::string title_;
    std::string generator_;
    PageFont font_;
    std::array<HtmlChar, 256> chars_;
    HtmlChar replacement_;  // for a code above 255
    HtmlChar softHyphen_;   // special 6

    // The page as it goes out.
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    bool writeFailed_ = false;

    // The paragraph's spans, rendered, until its break.
    std::unique_ptr<char[]> body_;
    size_t bodyUsed_ = 0;
    size_t bodyCapacity_ = 0;
    size_t held_ = 0;       // counted toward maxParagraphBytes
    bool runOpen_ = false;  // the last run is text with the attributes in force
    Run lastRun_ = Run::none;
    Attributes runAttributes_ = 0;  // those of the last run
    Attributes attributes_ = 0;     // in force
    std::string scratch_;           // a run's tags, on their way into the paragraph

    bool started_ = false;
    bool ended_ = false;
    bool finished_ = false;
    bool sectionOpen_ = false;
    bool streamEnded_ = false;  // special 4 seen; the next paragraph end closes the stream

    // Paragraph properties in force, and the p element they make.
    int32_t alignment_ = 1;
    int32_t indentLines_ = 0;
    int32_t indentFirst_ = 0;
    int32_t lineSpacing_ = 240;
    std::vector<TabStopDef> tabStops_;
    std::vector<TabStopDef> incomingStops_;
    bool collectingStops_ = false;
    std::string paragraphTag_;
    bool tagStale_ = true;
    size_t paragraphs_ = 0;
};

}  // namespace iwphost
