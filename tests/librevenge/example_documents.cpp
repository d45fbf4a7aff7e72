/*
 * Builds the sample documents that the tests convert, from text that carries an attribute code for
 * each stretch. AttributedText gathers bytes and attributes in step, and runs() turns the
 * stretches into the counts of the format's attribute table. addStream then passes bytes and runs
 * to a DocumentBuilder, which makes the file. Streams have to be added in order, with the first
 * one marked as such, because its opening count is stored differently from that of later streams.
 * longParagraphDocument needs no attributes and gives its bytes straight to the builder.
 */
#include "tests/librevenge/example_documents.h"

#include "tests/kit/document_builder.h"

namespace iwptest {

namespace {

using namespace iwpkit;

// Runs longer than this are split, so every count fits the table's byte.
constexpr size_t maxRun = 200;

// Values as they are stored in a run. Each is a code of its own and not a set of flags, so
// combinations have their own entries: bold, subscript and underline together are 22, and can't be
// had by joining 18, 3 and 1.
enum : uint8_t {
    plain = 0,
    underline = 1,
    doubleUnderline = 2,
    subscript = 3,
    superscript = 6,
    bold = 18,
    boldSubUnderline = 22,
    boldSuperDouble = 26,
};

// Columns start at 1, and a stop beyond `width` is left out. For example, ruler('2', {12}, 40)
// gives the format code, '2', eleven spaces, a tab, 28 spaces and the paragraph end, 43 bytes
// together.
std::vector<uint8_t> ruler(char spacing, std::initializer_list<int> stopColumns, int width) {
    std::vector<uint8_t> r = {code::formatLine, static_cast<uint8_t>(spacing)};
    for (int column = 1; column <= width; ++column) {
        bool stop = false;
        for (int s : stopColumns) stop = stop || s == column;
        r.push_back(stop ? code::tab : ' ');
    }
    r.push_back(code::paragraphEnd);
    return r;
}

// `firstStream` must be true for the document's first stream and false for those after it, as the
// first count depends on it.
void addStream(DocumentBuilder& doc, const AttributedText& t, bool firstStream) {
    auto [first, later] = t.runs(firstStream);
    std::vector<RunPair> pairs;
    for (auto [count, attr] : later) pairs.push_back({count, attr});
    doc.stream().bytes(t.textBytes()).runs(first, pairs);
}

}  // namespace

// Keeps the segment lengths adding up to the size of the text, which runs() relies on. Bytes with
// the same attribute as the last segment extend it, so calls may be split freely without adding
// runs.
AttributedText& AttributedText::bytes(const std::vector<uint8_t>& b, uint8_t attr) {
    text_.insert(text_.end(), b.begin(), b.end());
    if (!segments_.empty() && segments_.back().second == attr) segments_.back().first += b.size();
    else segments_.push_back({b.size(), attr});
    return *this;
}

AttributedText& AttributedText::text(const std::string& s, uint8_t attr) {
    return bytes(std::vector<uint8_t>(s.begin(), s.end()), attr);
}

AttributedText& AttributedText::code(uint8_t c, uint8_t attr) { return bytes({c}, attr); }

// Later runs are stored as their length less one. The first is stored as it is in the first
// stream, and one higher in the others. With 450 bytes of one attribute the pieces are 200, 200
// and 50, giving a first count of 200, or 201, and later counts of 199 and 49. The first piece's
// attribute is not part of the result, so the texts here begin with unattributed bytes. An empty
// text gives 0 and no later runs.
std::pair<uint8_t, std::vector<std::pair<uint8_t, uint8_t>>> AttributedText::runs(bool firstStream) const {
    std::vector<std::pair<size_t, uint8_t>> pieces;
    // A segment of length zero, left by adding no bytes, makes no piece, so the subtraction of one
    // below can't wrap round.
    for (auto [length, attr] : segments_)
        for (size_t left = length; left > 0;) {
            size_t take = left > maxRun ? maxRun : left;
            pieces.push_back({take, attr});
            left -= take;
        }
    std::vector<std::pair<uint8_t, uint8_t>> later;
    for (size_t k = 1; k < pieces.size(); ++k)
        later.push_back({static_cast<uint8_t>(pieces[k].first - 1), pieces[k].second});
    size_t first = pieces.empty() ? 0 : pieces[0].first + (firstStream ? 0 : 1);
    return {static_cast<uint8_t>(first), later};
}

// One stream that shows each layout feature in turn, and the order matters: a ruler holds for the
// paragraphs after it until the next one.
std::vector<uint8_t> layoutDocument() {
    AttributedText t;
    t.bytes(ruler('1', {8, 24, 40}, 60));
    t.code(code::center).text("Layout of a Wang document", bold).code(code::paragraphEnd);
    t.code(code::paragraphEnd);
    t.code(code::indent)
        .text(
            "An indented paragraph: every one of its lines starts at the first tab stop of the ruler, "
            "its first line included, because the indent code comes before any character of it.")
        .code(code::paragraphEnd);
    t.text("Hanging:")
        .code(code::indent)
        .text(
            "here the indent code follows a word, so the first line keeps its start and reaches the "
            "stop by a tab, while the lines after it start at the stop.")
        .code(code::paragraphEnd);
    t.code(code::indent)
        .text("Two indents:")
        .code(code::indent)
        .text(
            "the second indent code takes the second stop, so the lines after the first start there, "
            "and the first stop lies to the left of the paragraph's margin.")
        .code(code::paragraphEnd);
    t.code(code::paragraphEnd);
    t.text("Item", underline)
        .code(code::tab)
        .text("Count", underline)
        .code(code::tab)
        .text("Price", underline)
        .code(code::paragraphEnd);
    // The decimal tab stands at the second stop, where the rows above and below have the price.
    // 3.75 and 112.50 differ in their digits before the point, so it can be seen whether the
    // points line up.
    t.text("Paper").code(code::tab).text("12").code(code::decimalTab).text("3.75").code(code::paragraphEnd);
    t.text("Ink").code(code::tab).text("3").code(code::decimalTab).text("112.50").code(code::paragraphEnd);
    t.code(code::paragraphEnd);
    t.text("Plain, ")
        .text("underlined", underline)
        .text(", ")
        .text("double", doubleUnderline)
        .text(", H")
        .text("2", subscript)
        .text("O, x")
        .text("2", superscript)
        .text(", ")
        .text("bold", bold)
        .text(", ")
        .text("all three", boldSubUnderline)
        .text(" and ")
        .text("more", boldSuperDouble)
        .text(".")
        .code(code::paragraphEnd);
    // Gathers high bytes that can stand in running text. The gap from 129 to 138 contains
    // paragraphEnd (131), which would break the line, and `special` gets its own place in the next
    // paragraph. The counter is an int because a byte could never reach 256 and the loop would not
    // end.
    std::vector<uint8_t> high;
    high.push_back(128);
    for (int b = 139; b < 256; ++b)
        if (b != code::special) high.push_back(static_cast<uint8_t>(b));
    t.text("Bytes above 127: ").bytes(high).code(code::paragraphEnd);
    // Holds the characters that a writer of XML has to escape, in text and quotes, and one control
    // character, DEL, that XML output should not be given as a plain letter.
    t.text("Markup: <a href=\"x\">&amp;</a> 'quoted', a mark")
        .code(code::special)
        .text("here, and DEL")
        .code(127)
        .text(".")
        .code(code::paragraphEnd);
    // A second ruler in mid-stream: from here on there is double spacing and a single stop.
    t.bytes(ruler('2', {12}, 40));
    t.code(code::center).text("Double spacing").code(code::paragraphEnd);
    t.text(
         "This paragraph comes after a ruler with double spacing; it is long enough to take more "
         "than one line, so the spacing between its lines shows.")
        .code(code::paragraphEnd);
    DocumentBuilder doc;
    addStream(doc, t, true);
    return doc.build();
}

// The middle stream ends in underlined text with no paragraph end, so both the paragraph and the
// underline must stop at the stream break. Its plain opening is 15 bytes, stored as 16 because it
// is not the first stream, and the 45 underlined bytes are stored as 44.
std::vector<uint8_t> streamsDocument() {
    DocumentBuilder doc;
    AttributedText first;
    first.code(code::center).text("First stream", bold).code(code::paragraphEnd);
    first.text("Its text ends with a paragraph end.").code(code::paragraphEnd);
    addStream(doc, first, true);
    AttributedText second;
    second.text("Second stream, ").text("underlined to its end without a paragraph end", underline);
    addStream(doc, second, false);
    AttributedText third;
    third.text("Third stream.").code(code::paragraphEnd);
    addStream(doc, third, false);
    return doc.build();
}

// `length` counts the letters of the first paragraph without its end code. The alphabet repeats
// every 26 bytes, so a test can work out the letter at any position and notice bytes lost or
// doubled. "End." shows that reading goes on properly after the long paragraph.
std::vector<uint8_t> longParagraphDocument(size_t length) {
    DocumentBuilder doc;
    std::vector<uint8_t> text(length, 'a');
    for (size_t k = 0; k < length; ++k) text[k] = static_cast<uint8_t>('a' + k % 26);
    text.push_back(code::paragraphEnd);
    for (char c : std::string("End.")) text.push_back(static_cast<uint8_t>(c));
    text.push_back(code::paragraphEnd);
    doc.stream().bytes(text);
    return doc.build();
}

}  // namespace iwptest
