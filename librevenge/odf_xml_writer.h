// libodfgen hands out an ODF document as a series of XML events, one series per part
// of the package (or one for the flat form). An OdfXmlWriter writes such a series as XML
// text to a stream, escaping every attribute value and every piece of text.
#pragma once

#include <iosfwd>

#include <libodfgen/libodfgen.hxx>

namespace iwphost {

class OdfXmlWriter : public OdfDocumentHandler {
public:
    explicit OdfXmlWriter(std::ostream& out) : out_(out) {}

    void startDocument() override;
    void endDocument() override;
    void startElement(const char* name, const librevenge::RVNGPropertyList& attributes) override;
    void endElement(const char* name) override;
    void characters(const librevenge::RVNGString& text) override;

private:
    void closeStartTag();

    std::ostream& out_;
    bool startTagOpen_ = false;
};

}  // namespace iwphost
