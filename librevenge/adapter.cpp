/*
 * Turns the filter's calls into librevenge document callbacks, one paragraph at a time.
 * Characters, tabs and attributes build up pieces in paragraph_, while the property calls only
 * update the state in force. A paragraph break makes flushParagraph charge the budget, open the
 * document and section if needed, and send the whole paragraph. finish sends what is still held
 * and closes the levels from the inside out, unless the budget has run out.
 */
#include "librevenge/adapter.h"

#include <ctime>
#include <string_view>

#include <librevenge/librevenge.h>

#include "formats/markup_text.h"

namespace iwphost {

namespace {

using librevenge::RVNGPropertyList;
using librevenge::RVNGPropertyListVector;

constexpr double twipsPerInch = 1440.0;
constexpr int32_t singleSpacingTwips = 240;
// The filter sends at most 200 stops in a list; more can only come from a foreign host
// call, and are not kept.
constexpr size_t maxTabStops = 200;

// The position of an id here is its index in Attributes, and spanProperties reads those indexes
// directly, so reordering this list would change which formatting each id gives.
constexpr std::array<int32_t, 5> attributeIds = {2, 4, 5, 10, 11};

int attributeIndex(int32_t id) {
    for (size_t k = 0; k < attributeIds.size(); ++k)
        if (attributeIds[k] == id) return static_cast<int>(k);
    return -1;
}

double inches(int32_t twips) { return twips / twipsPerInch; }

// An xsd:dateTime in UTC, as ODF's dates are written.
std::string isoDate(int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // This text stands when gmtime_r cannot convert the time, so a well-formed date is returned
    // then too.
    char text[32] = "1970-01-01T00:00:00Z";
    if (gmtime_r(&t, &utc) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void setFont(RVNGPropertyList& props, const PageFont& font) {
    props.insert("style:font-name", font.name.c_str());
    props.insert("fo:font-size", font.sizePoints, librevenge::RVNG_POINT);
}

RVNGPropertyList spanProperties(const std::array<bool, 5>& on, const PageFont& font) {
    RVNGPropertyList span;
    setFont(span, font);
    if (on[0]) span.insert("fo:font-weight", "bold");
    // Single and double underline can both be on; double wins, since a span carries one underline
    // type.
    if (on[1] || on[2]) {
        span.insert("style:text-underline-type", on[2] ? "double" : "single");
        span.insert("style:text-underline-style", "solid");
        span.insert("style:text-underline-width", "auto");
    }
    // Superscript wins when both positions are on.
    if (on[3]) span.insert("style:text-position", "super 58%");
    else if (on[4]) span.insert("style:text-position", "sub 58%");
    return span;
}

}  // namespace

LibrevengeAdapter::LibrevengeAdapter(librevenge::RVNGTextInterface& document, const Charset& charset,
                                     const WriterSettings& settings, const GeneratorBudget& budget)
    : document_(document),
      origin_(settings.origin),
      font_(settings.font),
      encoded_(encodedTable(charset, &markupSafeCodePoint)),
      replacement_(encodeUtf8(replacementCharacter)),
      budget_(budget) {}

// Runs before the first paragraph that is sent, and again from finish, so a document without text
// still gets its metadata, start and page span. The flag makes later calls do nothing.
void LibrevengeAdapter::startIfNeeded() {
    if (started_) return;
    started_ = true;
    RVNGPropertyList meta;
    meta.insert("librevenge:descriptive-type", "Wang IWP document");
    if (!origin_.sourceName.empty()) meta.insert("dc:title", markupSafeText(origin_.sourceName).c_str());
    if (!origin_.generator.empty()) meta.insert("meta:generator", markupSafeText(origin_.generator).c_str());
    if (!origin_.warnings.empty()) {
        std::string warnings;
        for (const std::string& w : origin_.warnings) warnings += (warnings.empty() ? "" : "\n") + w;
        meta.insert("dc:description", markupSafeText(warnings).c_str());
    }
    if (origin_.date) {
        const std::string date = isoDate(*origin_.date);
        meta.insert("meta:creation-date", date.c_str());
        meta.insert("dc:date", date.c_str());
    }
    document_.setDocumentMetaData(meta);
    document_.startDocument(RVNGPropertyList());
    // US Letter with one-inch margins: the text area that the ruler's columns measure.
    RVNGPropertyList page;
    page.insert("fo:page-width", 8.5);
    page.insert("fo:page-height", 11.0);
    page.insert("fo:margin-left", 1.0);
    page.insert("fo:margin-right", 1.0);
    page.insert("fo:margin-top", 1.0);
    page.insert("fo:margin-bottom", 1.0);
    document_.openPageSpan(page);
}

// The held paragraph is measured with each piece's own size, so that text whose
// attributes change at every character is bounded like any other.
void LibrevengeAdapter::appendText(std::string_view utf8) {
    // Text joins the last piece only when that piece is text with the same attributes. Switching
    // bold off and on again with nothing typed between therefore still continues the old piece.
    bool newPiece = paragraph_.empty() || paragraph_.back().kind != Piece::text ||
                    paragraph_.back().attributes != attributes_;
    size_t cost = utf8.size() + (newPiece ? sizeof(Piece) : 0);
    // The flush empties paragraph_, so the text can no longer join the earlier piece. It needs a
    // new one, and its cost is reckoned again with the size of a Piece included.
    if (paragraphBytes_ + cost > maxParagraphBytes) {
        flushParagraph();
        newPiece = true;
        cost = utf8.size() + sizeof(Piece);
    }
    if (newPiece) paragraph_.push_back({Piece::text, attributes_, {}});
    paragraph_.back().utf8 += utf8;
    paragraphBytes_ += cost;
    pieceOpen_ = true;
}

void LibrevengeAdapter::emitSpecial(uint32_t code) {
    if (ended_) return;
    switch (code) {
        case specialTab:
            if (paragraphBytes_ + sizeof(Piece) > maxParagraphBytes) flushParagraph();
            paragraph_.push_back({Piece::tab, attributes_, {}});
            paragraphBytes_ += sizeof(Piece);
            // The last piece is now a tab, so the next character must go through appendText, which
            // starts a text piece, and not be added to the tab by emitChar.
            pieceOpen_ = false;
            break;
        // Only a note is made here, because the stream's last paragraph is still held. The next
        // paragraph break sends it and then closes the section.
        case specialStreamChange: streamEnded_ = true; break;
        case specialCode6: {
            std::string utf8;
            appendUtf8(utf8, specialCode6Character);
            appendText(utf8);
            break;
        }
        default: break;
    }
}

void LibrevengeAdapter::emitTabStop(const TabStopDef& stop) {
    // Between list open and list close the stops gather apart, so a paragraph flushed meanwhile
    // still uses the old list. Outside such a pair a stop is added straight to the list in force.
    std::vector<TabStopDef>& list = collectingStops_ ? incomingStops_ : tabStops_;
    if (list.size() < maxTabStops) list.push_back(stop);
}

void LibrevengeAdapter::setLineSpacing(uint32_t, int32_t twips, uint32_t, uint32_t) { lineSpacing_ = twips; }

void LibrevengeAdapter::setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) {
    switch (selector) {
        case formatAttribute: {
            int k = attributeIndex(a);
            if (k >= 0) attributes_[static_cast<size_t>(k)] = b != 0;
            // Closing the piece sends the next character to appendText, which compares the
            // attributes. Without this, emitChar would add it to a piece with the old ones.
            pieceOpen_ = false;
            break;
        }
        case formatAlignment: alignment_ = a; break;
        case formatIndent:
            indentLines_ = a;
            indentFirst_ = c;
            break;
        case formatTabListOpen:
            collectingStops_ = true;
            incomingStops_.clear();
            break;
        case formatTabListClose:
            // A close without an open leaves the stops in force alone. The swapped-out list is
            // cleared at the next open.
            if (collectingStops_) tabStops_.swap(incomingStops_);
            collectingStops_ = false;
            break;
        default: break;
    }
}

int32_t LibrevengeAdapter::emitBreak(uint32_t code, uint32_t) {
    if (ended_) return 0;
    if (code == breakParagraph) {
        // An empty paragraph is flushed too, so a blank line in the source stays a blank line.
        flushParagraph();
        if (streamEnded_) closeSectionIfOpen();
    } else if (code == breakDocument) {
        // A last paragraph without its paragraph end still holds text.
        if (!paragraph_.empty()) flushParagraph();
        // The result is dropped here, but a budget failure is not lost: a later call to finish
        // returns the error again.
        finish();
    }
    return 0;
}

// FNV-1a over the properties that flushParagraph sends.
uint64_t LibrevengeAdapter::propertiesHash() const {
    uint64_t h = 0xcbf29ce484222325u;
    auto mix = [&h](int64_t v) {
        for (int k = 0; k < 8; ++k) {
            h ^= static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k));
            h *= 0x100000001b3u;
        }
    };
    // Every alignment but 3 goes out as left, so those values must hash alike or one style would
    // be charged more than once. The stop types below are reduced in the same way.
    mix(alignment_ == 3);
    mix(indentLines_);
    mix(indentFirst_);
    mix(lineSpacing_ > 0 ? lineSpacing_ : singleSpacingTwips);
    for (const TabStopDef& stop : tabStops_) {
        mix(stop.position);
        mix(stop.type == 4);
    }
    return h;
}

// Whether the generator's budget takes the held paragraph; charges it when it does.
bool LibrevengeAdapter::chargeParagraph() {
    if (overBudget_) return false;
    // With no bound the function returns before hashing, so stylesCharged_ stays empty.
    if (budget_.bytes == 0) return true;
    uint64_t cost = budget_.perParagraph;
    // insert reports true only for a hash not seen before, so the style and its stops are charged
    // once. The hash stays in the set if the paragraph is then refused, which does no harm because
    // nothing is charged after that.
    if (stylesCharged_.insert(propertiesHash()).second)
        cost += budget_.perStyle + uint64_t{tabStops_.size()} * budget_.perStyleStop;
    for (const Piece& piece : paragraph_) {
        cost += budget_.perSpan;
        // Rounds up, piece by piece: 1 byte at 1500 per KiB gives (1500 + 1023) / 1024 = 2.
        if (piece.kind == Piece::tab) cost += budget_.perTab;
        else cost += (uint64_t{piece.utf8.size()} * budget_.perTextKiB + 1023) / 1024;
    }
    // A total that exactly meets the budget is still accepted. The refusal is final, so a smaller
    // paragraph later cannot slip in after a gap.
    if (charged_ + cost > budget_.bytes) {
        overBudget_ = true;
        return false;
    }
    charged_ += cost;
    return true;
}

void LibrevengeAdapter::flushParagraph() {
    // The charge comes before startIfNeeded, so if the first paragraph is refused the generator
    // receives nothing at all, not even metadata.
    if (!chargeParagraph()) {
        // Held back for good: what the generator has is all it gets.
        paragraph_.clear();
        pieceOpen_ = false;
        paragraphBytes_ = 0;
        return;
    }
    startIfNeeded();
    if (!sectionOpen_) {
        document_.openSection(RVNGPropertyList());
        sectionOpen_ = true;
    }
    RVNGPropertyList para;
    para.insert("fo:text-align", alignment_ == 3 ? "center" : "left");
    para.insert("fo:margin-left", inches(indentLines_));
    // The first line is measured from the left margin: with indentLines_ 720 and indentFirst_ 0
    // the result is -0.5 inch, a hanging indent.
    para.insert("fo:text-indent", inches(indentFirst_ - indentLines_));
    // Spacing below single was the typist's way to set lines close together on paper;
    // on a page set in a font of its own height it would print them on top of each
    // other, so it is shown as single spacing: a line at least as tall as the font.
    if (lineSpacing_ >= singleSpacingTwips)
        para.insert("fo:line-height", static_cast<double>(lineSpacing_) / singleSpacingTwips, librevenge::RVNG_PERCENT);
    else para.insert("style:line-height-at-least", font_.sizePoints, librevenge::RVNG_POINT);
    if (!tabStops_.empty()) {
        RVNGPropertyListVector stops;
        for (const TabStopDef& stop : tabStops_) {
            RVNGPropertyList s;
            // Stops arrive measured from the same origin as the indents, so the margin is taken
            // off: a stop at 2160 with an indent of 720 goes out as 1 inch.
            s.insert("style:position", inches(stop.position - indentLines_));
            if (stop.type == 4) {
                s.insert("style:type", "char");
                s.insert("style:char", ".");
            } else {
                s.insert("style:type", "left");
            }
            stops.append(s);
        }
        para.insert("style:tab-stops", stops);
    }
    document_.openParagraph(para);
    for (const Piece& piece : paragraph_) {
        // Each piece, a tab included, has a span of its own that is closed before the next opens,
        // so spans never nest. This is also why chargeParagraph adds perSpan for every piece.
        document_.openSpan(spanProperties(piece.attributes, font_));
        if (piece.kind == Piece::tab) document_.insertTab();
        else document_.insertText(librevenge::RVNGString(piece.utf8.c_str()));
        document_.closeSpan();
    }
    document_.closeParagraph();
    paragraph_.clear();
    pieceOpen_ = false;
    paragraphBytes_ = 0;
    // Counts the paragraphs sent: each part of a split one counts, a refused one does not.
    paragraphs_ += 1;
}

void LibrevengeAdapter::closeSectionIfOpen() {
    if (sectionOpen_) document_.closeSection();
    sectionOpen_ = false;
    // Cleared even when no section was open, so that an old stream end cannot close the next
    // stream's section early.
    streamEnded_ = false;
}

Result<DocumentWriter::Done> LibrevengeAdapter::finish() {
    // After a normal end a repeated call succeeds without sending anything. After a budget failure
    // it goes on, so that the error is reported again.
    if (ended_ && !overBudget_) return Done{};
    if (!paragraph_.empty()) flushParagraph();
    // Tested after the flush, since that flush may itself exhaust the budget. The page span and
    // document are then left unended.
    if (overBudget_) {
        ended_ = true;
        return Error{overBudgetMessage};
    }
    startIfNeeded();
    closeSectionIfOpen();
    document_.closePageSpan();
    document_.endDocument();
    ended_ = true;
    return Done{};
}

}  // namespace iwphost
