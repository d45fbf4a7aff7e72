// The filter's host calls as the callbacks of librevenge's RVNGTextInterface, the
// contract that the document libraries for legacy word-processor formats all speak.
//
//   librevenge::RVNGRawTextGenerator generator(false);
//   LibrevengeAdapter adapter(generator, latin1);
//   ... the filter's calls on adapter ...
//   adapter.finish();                   // closes what is open, then endDocument
//
// The filter sends a paragraph's properties (alignment, indents, tab stops, line
// spacing) before or during the paragraph, and its break after it, while openParagraph
// needs them first. So the adapter holds one paragraph's content until its break and
// then sends openParagraph with the properties in force, the spans, and closeParagraph.
// Memory is bounded by that one paragraph: a paragraph that would hold more than
// maxParagraphBytes (its text and the bookkeeping of its spans and tabs) is sent in
// pieces of that size, each as a paragraph of its own.
//
// The mapping:
//   alignment 1, 3          fo:text-align left, center
//   indent (13, a, 0, c)    fo:margin-left a, fo:text-indent c - a
//   tab stops               style:tab-stops, each style:position measured from the
//                           paragraph's left margin (a), as ODF places them; a decimal
//                           stop has style:type char and style:char "."
//   line spacing            240, 480, 720 twips (single, double, triple): fo:line-height
//                           as that share of 240; below 240 (0, 60, 120, 180), which
//                           would print lines on top of each other, single spacing as
//                           style:line-height-at-least the font's size, never less than
//                           one line
//   the page font           style:font-name and fo:font-size on every span (PageFont:
//                           Liberation Mono 12 pt, ten to the inch)
//   attribute 2             bold (fo:font-weight)
//   attribute 4, 5          underline single, double (style:text-underline-type)
//   attribute 10, 11        superscript, subscript (style:text-position), which the
//                           filter ends at every paragraph end
//   special 1               insertTab
//   special 4               the text stream ends: its last paragraph closes with the
//                           break that follows, then closeSection; the next stream's
//                           content opens the next section
//   special 6 (code 171)    a soft hyphen, U+00AD: a place where the line may break,
//                           invisible elsewhere, so the mark survives without changing
//                           the text a reader sees
//   characters              through the Charset to UTF-8; a code that maps to a
//                           control character (U+007F to U+009F), to nothing valid, or
//                           lies above 255 becomes U+FFFD, so the output stays valid
//                           in XML and HTML
// Every length goes out in inches (1440 twips).
//
// A generator that holds the whole document (libodfgen's) can be given a budget: each
// paragraph, span, tab and byte of text handed to it is reckoned at what it costs that
// generator in memory, and a paragraph that would take the total past the budget is not
// sent. From then on nothing more goes to the generator; overBudget() tells the writer,
// and finish() fails instead of ending the document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "formats/charset.h"
#include "formats/writer_settings.h"
#include "host/sink.h"

namespace librevenge {
class RVNGTextInterface;
}

namespace iwphost {

// What the generator keeps for each item it is handed, in bytes, and how many bytes of
// it may be taken in all (0: no bound).
struct GeneratorBudget {
    size_t bytes = 0;
    size_t perParagraph = 0;  // the paragraph, in a style the generator has already
    size_t perStyle = 0;      // the first paragraph with its properties: a style of its own
    size_t perStyleStop = 0;  // each tab stop of such a style
    size_t perSpan = 0;       // a run of text or a tab, with its attributes
    size_t perTab = 0;        // the tab itself, on top of its span
    size_t perTextKiB = 0;    // 1024 bytes of UTF-8 text
};

class LibrevengeAdapter : public DocumentWriter {
public:
    static constexpr size_t maxParagraphBytes = size_t{1} << 20;
    static constexpr const char* overBudgetMessage = "the document needs more memory than the writer may take";

    // settings.origin: the document's metadata (setDocumentMetaData): dc:title the
    // source's file name, meta:generator, dc:description the warnings, and the dates only
    // when given; settings.font: the face and size of every span. budget: what the
    // generator may be handed (odt and fodt hold the whole document).
    LibrevengeAdapter(librevenge::RVNGTextInterface& document, const Charset& charset,
                      const WriterSettings& settings = {}, const GeneratorBudget& budget = {});

    // The common case inline: a character in the text piece that is open.
    void emitChar(uint32_t ch) override {
        const EncodedChar& e = ch < 256 ? encoded_[ch] : replacement_;
        if (pieceOpen_ && paragraphBytes_ + e.size <= maxParagraphBytes) [[likely]] {
            paragraph_.back().utf8.append(e.bytes.data(), e.size);
            paragraphBytes_ += e.size;
            return;
        }
        if (!ended_) appendText({e.bytes.data(), e.size});
    }
    void emitSpecial(uint32_t code) override;
    void emitTabStop(const TabStopDef& stop) override;
    int32_t emitBreak(uint32_t code, uint32_t zero) override;
    void setLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c) override;
    void setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) override;

    // Closes the open paragraph, section and page span and ends the document; a second
    // call does nothing. Content that arrives after the document's end is dropped.
    Result<Done> finish() override;

    bool ended() const { return ended_; }
    size_t paragraphs() const { return paragraphs_; }
    // A paragraph was held back because the generator's budget would not take it.
    bool overBudget() const { return overBudget_; }
    // What the budget has been charged so far, in bytes.
    uint64_t charged() const { return charged_; }

private:
    // Host attribute ids in one fixed order: 2, 4, 5, 10, 11.
    using Attributes = std::array<bool, 5>;

    struct Piece {
        enum Kind : uint8_t { text, tab } kind;
        Attributes attributes;
        std::string utf8;  // text only
    };

    void startIfNeeded();
    void appendText(std::string_view utf8);
    uint64_t propertiesHash() const;
    bool chargeParagraph();
    void flushParagraph();
    void closeSectionIfOpen();

    librevenge::RVNGTextInterface& document_;
    DocumentOrigin origin_;
    PageFont font_;
    // The characters as they go out: through the charset, made safe for XML and HTML.
    EncodedTable encoded_;
    EncodedChar replacement_;

    bool started_ = false;
    bool ended_ = false;
    bool sectionOpen_ = false;
    bool streamEnded_ = false;  // special 4 seen; the next break ends the section

    // Paragraph properties in force.
    int32_t alignment_ = 1;
    int32_t indentLines_ = 0;
    int32_t indentFirst_ = 0;
    int32_t lineSpacing_ = 240;
    std::vector<TabStopDef> tabStops_;
    std::vector<TabStopDef> incomingStops_;
    bool collectingStops_ = false;

    Attributes attributes_{};
    std::vector<Piece> paragraph_;
    // The last piece is text with the attributes in force, so a character joins it.
    bool pieceOpen_ = false;
    size_t paragraphBytes_ = 0;
    size_t paragraphs_ = 0;

    GeneratorBudget budget_;
    uint64_t charged_ = 0;
    bool overBudget_ = false;
    // The paragraph properties sent so far, by a hash: the generator keeps one style for
    // each set, however many paragraphs share it.
    std::unordered_set<uint64_t> stylesCharged_;
};

}  // namespace iwphost
