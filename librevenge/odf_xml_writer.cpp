/*
 * Turns a series of XML events into text as they arrive, without building a tree. A start tag is
 * left without its closing bracket until the next event shows whether the element has content, and
 * the one flag for this is all the state there is. No stack of open elements is kept, so the
 * caller must pair its start and end events.
 */
#include "librevenge/odf_xml_writer.h"

#include <ostream>
#include <string>
#include <string_view>

namespace iwphost {

namespace {

void writeEscaped(std::ostream& out, std::string_view text, bool inAttribute) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            // Attribute values are written between double quotes, so a quote inside one would end
            // it early; in text it can stand.
            case '"': escaped += inAttribute ? "&quot;" : "\""; break;
            default: escaped += ch; break;
        }
    }
    out << escaped;
}

}  // namespace

void OdfXmlWriter::startDocument() { out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }

void OdfXmlWriter::endDocument() {
    closeStartTag();
    out_ << '\n';
    out_.flush();
}

void OdfXmlWriter::closeStartTag() {
    if (startTagOpen_) out_ << '>';
    startTagOpen_ = false;
}

void OdfXmlWriter::startElement(const char* name, const librevenge::RVNGPropertyList& attributes) {
    closeStartTag();
    out_ << '<' << name;
    librevenge::RVNGPropertyList::Iter it(attributes);
    for (it.rewind(); it.next();) {
        // Nested lists are libodfgen's own bookkeeping, not attributes.
        if (it.child() != nullptr) continue;
        out_ << ' ' << it.key() << "=\"";
        writeEscaped(out_, it()->getStr().cstr(), true);
        out_ << '"';
    }
    startTagOpen_ = true;
}

void OdfXmlWriter::endElement(const char* name) {
    // The tag is still open, so nothing came between start and end: the element closes itself and
    // needs no end tag.
    if (startTagOpen_) {
        out_ << "/>";
        startTagOpen_ = false;
        return;
    }
    out_ << "</" << name << '>';
}

void OdfXmlWriter::characters(const librevenge::RVNGString& text) {
    // Returning before the start tag is closed lets an element with empty text still be written in
    // the short form.
    if (text.empty()) return;
    closeStartTag();
    writeEscaped(out_, std::string_view(text.cstr(), static_cast<size_t>(text.size())), false);
}

}  // namespace iwphost
