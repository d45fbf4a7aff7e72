// The librevenge writers: every format's output is well formed for any input byte,
// the package is laid out as ODF readers expect, the raw view reaches the stream and not
// the process's standard output, and a failed write is reported.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "formats/registry.h"
#include "librevenge/register_formats.h"
#include "tests/kit/document_builder.h"
#include "tests/librevenge/conversion.h"
#include "tests/librevenge/example_documents.h"

namespace iwptest {
namespace {

using iwphost::LibrevengeFormat;

constexpr LibrevengeFormat textFormats[] = {LibrevengeFormat::fodt, LibrevengeFormat::html, LibrevengeFormat::raw};

// Every byte value a text can hold, each alone between letters, in one paragraph per 16.
std::vector<uint8_t> everyByteDocument() {
    iwpkit::DocumentBuilder doc;
    std::vector<uint8_t> text;
    for (int b = 0; b < 256; ++b) {
        if (b == iwpkit::code::formatLine) continue;  // a ruler would swallow the bytes after it
        text.push_back('x');
        text.push_back(static_cast<uint8_t>(b));
        if (b % 16 == 15) text.push_back(iwpkit::code::paragraphEnd);
    }
    doc.stream().bytes(text);
    return doc.build();
}

TEST(LibrevengeWriters, OutputIsValidUtf8WithoutControlCharactersForEveryByte) {
    for (const char* cs : {"latin1", "cp437"})
        for (LibrevengeFormat f : textFormats)
            for (const auto& file : {everyByteDocument(), layoutDocument()}) {
                SCOPED_TRACE(std::string(cs) + " " + std::string(iwphost::extensionOf(f)));
                std::string out = writeDocument(f, file, cs);
                ASSERT_FALSE(out.empty());
                EXPECT_EQ(iwphost::invalidUtf8At(out), std::string::npos);
                for (char ch : out) {
                    auto b = static_cast<unsigned char>(ch);
                    if (b < 0x20 && b != '\n' && b != '\t') ADD_FAILURE() << "control byte " << int(b);
                }
                EXPECT_EQ(out.find("\xC2\x80"), std::string::npos);  // U+0080, the first C1 control
            }
}

TEST(LibrevengeWriters, MarkupInTheTextIsEscaped) {
    std::string fodt = writeDocument(LibrevengeFormat::fodt, layoutDocument());
    EXPECT_NE(fodt.find("Markup: &lt;a href=\"x\"&gt;&amp;amp;&lt;/a&gt; 'quoted'"), std::string::npos);
    std::string html = writeDocument(LibrevengeFormat::html, layoutDocument());
    EXPECT_NE(html.find("Markup: &lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt; 'quoted'"), std::string::npos);
    EXPECT_EQ(html.find("<a href"), std::string::npos);
}

TEST(LibrevengeWriters, FlatDocumentCarriesTheParagraphProperties) {
    std::string fodt = writeDocument(LibrevengeFormat::fodt, layoutDocument());
    EXPECT_EQ(fodt.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document", 0), 0u);
    for (const char* piece : {"fo:text-align=\"center\"", "fo:margin-left=\"1.0000in\"", "fo:text-indent=\"-1.0000in\"",
                              "style:type=\"char\"", "style:char=\".\"", "fo:line-height=\"200.0000%\"",
                              "style:text-underline-type=\"double\"", "style:text-position=\"super 58%\"",
                              "fo:font-weight=\"bold\"", "<text:tab/>"})
        EXPECT_NE(fodt.find(piece), std::string::npos) << piece;
}

// The page's font in every span of the OpenDocument and on the HTML page, with a chain of
// ten-pitch faces after it; a name is data, which cannot leave the CSS string or the
// style element.
TEST(LibrevengeWriters, ThePageFontIsSetAndItsNameStaysData) {
    const std::string fodt = writeDocument(LibrevengeFormat::fodt, layoutDocument());
    EXPECT_NE(fodt.find("<style:font-face style:name=\"Liberation Mono\""), std::string::npos);
    EXPECT_NE(fodt.find("fo:font-size=\"12.0000pt\""), std::string::npos);
    EXPECT_EQ(fodt.find("Liberation Serif"), std::string::npos);
    const std::string html = writeDocument(LibrevengeFormat::html, layoutDocument());
    EXPECT_NE(html.find("font-family: \"Liberation Mono\", \"Courier New\", Courier, monospace; font-size: 12.0000pt;"),
              std::string::npos);

    const iwphost::PageFont hostile{"Evil\"</style><script>x()</script>", 10.5};
    const std::string page = writeDocument(LibrevengeFormat::html, layoutDocument(), "latin1", hostile);
    EXPECT_NE(page.find("font-family: \"Evil\\\"\\3c /style>\\3c script>x()\\3c /script>\", \"Liberation Mono\", "
                        "\"Courier New\", Courier, monospace; font-size: 10.5000pt;"),
              std::string::npos);
    EXPECT_EQ(page.find("<script>x()"), std::string::npos);
    const std::string flat = writeDocument(LibrevengeFormat::fodt, layoutDocument(), "latin1", hostile);
    EXPECT_NE(flat.find("style:font-name=\"Evil&quot;&lt;/style&gt;&lt;script&gt;x()&lt;/script&gt;\""), std::string::npos);
}

TEST(LibrevengeWriters, PackageBeginsWithItsUncompressedMimetypeAndIsReproducible) {
    std::string odt = writeDocument(LibrevengeFormat::odt, layoutDocument());
    ASSERT_GT(odt.size(), 100u);
    EXPECT_EQ(odt.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(odt[8] | (odt[9] << 8), 0) << "mimetype must be stored";
    EXPECT_EQ(odt.substr(30, 8 + 39), "mimetypeapplication/vnd.oasis.opendocument.text");
    for (const char* part : {"content.xml", "styles.xml", "meta.xml", "settings.xml", "META-INF/manifest.xml"})
        EXPECT_NE(odt.find(part), std::string::npos) << part;
    EXPECT_EQ(writeDocument(LibrevengeFormat::odt, layoutDocument()), odt);
}

TEST(LibrevengeWriters, HtmlHasATabSpanPerTabAndTheStopsOfEachParagraph) {
    std::string html = writeDocument(LibrevengeFormat::html, layoutDocument());
    size_t tabs = 0;
    for (size_t at = html.find("class=\"tab\""); at != std::string::npos; at = html.find("class=\"tab\"", at + 1))
        tabs += 1;
    EXPECT_EQ(tabs, 8u);  // two in each of the three rows, one in each of the two hanging paragraphs
    EXPECT_NE(html.find("data-tabs=\"1.0000,2.6000d,4.2000\""), std::string::npos);
    EXPECT_NE(html.find("text-align: center;"), std::string::npos);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("</html>\n"), std::string::npos);
}

TEST(LibrevengeWriters, RawViewGoesToTheStreamEvenFromSeveralThreads) {
    testing::internal::CaptureStdout();
    std::string alone = writeDocument(LibrevengeFormat::raw, layoutDocument());
    std::vector<std::string> outs(4);
    {
        std::vector<std::thread> threads;
        for (std::string& out : outs)
            threads.emplace_back([&out] { out = writeDocument(LibrevengeFormat::raw, layoutDocument()); });
        for (std::thread& t : threads) t.join();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(alone.rfind("setDocumentMetaData(", 0), 0u);
    EXPECT_NE(alone.find("insertTab()"), std::string::npos);
    EXPECT_NE(alone.find("openSection("), std::string::npos);
    EXPECT_NE(alone.find("endDocument()"), std::string::npos);
    for (const std::string& out : outs) EXPECT_EQ(out, alone);
}

TEST(LibrevengeWriters, AFailedWriteIsReported) {
    for (LibrevengeFormat f : {LibrevengeFormat::odt, LibrevengeFormat::fodt, LibrevengeFormat::html,
                               LibrevengeFormat::raw}) {
        SCOPED_TRACE(std::string(iwphost::extensionOf(f)));
        std::ofstream out("/nonexistent-dir/output");
        auto io = iwphost::memoryHostIo(layoutDocument());
        auto writer = iwphost::makeLibrevengeWriter(f, out, charset("latin1"));
        ASSERT_TRUE(iwphost::runFilterInto(iwpkit::linkedFilter(), io->hostIo(), *writer).ok());
        auto done = writer->finish();
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().message, "cannot write the output");
    }
}

TEST(LibrevengeWriters, TheRegistryKnowsThemOnlyOnceRegistered) {
    using iwphost::Format;
    constexpr Format throughLibrevenge[] = {Format::odt, Format::fodt, Format::html, Format::raw};
    const auto& latin1 = **iwphost::charsetNamed("latin1");
    // This binary registers nowhere else, so the core alone answers first.
    for (Format f : throughLibrevenge) {
        std::ostringstream out;
        EXPECT_FALSE(iwphost::isBuiltIn(f));
        auto writer = iwphost::makeWriter(f, out, latin1);
        ASSERT_FALSE(writer);
        EXPECT_NE(writer.error().message.find("is not built in"), std::string::npos);
    }
    iwphost::registerLibrevengeFormats();
    // A registration cannot take the core's own formats.
    iwphost::registerFormatWriters(Format::text, {});
    EXPECT_TRUE(iwphost::isBuiltIn(Format::text));
    constexpr LibrevengeFormat writers[] = {LibrevengeFormat::odt, LibrevengeFormat::fodt, LibrevengeFormat::html,
                                            LibrevengeFormat::raw};
    for (size_t i = 0; i < std::size(throughLibrevenge); ++i) {
        const Format f = throughLibrevenge[i];
        SCOPED_TRACE(std::string(iwphost::formatInfo(f).name));
        EXPECT_TRUE(iwphost::isBuiltIn(f));
        std::ostringstream out;
        auto writer = iwphost::makeWriter(f, out, latin1);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->finish());
        ASSERT_FALSE(out.str().empty());
        if (f == Format::odt) {
            EXPECT_EQ(out.str().substr(0, 2), "PK");
        }
        EXPECT_EQ(iwphost::registrationsFor(f).size(), iwphost::librevengeRegistrations(writers[i]).size());
    }
    for (Format f : {Format::pdf, Format::docx}) {
        EXPECT_TRUE(iwphost::isBuiltIn(f));
        std::ostringstream out;
        auto writer = iwphost::makeWriter(f, out, latin1);
        ASSERT_FALSE(writer);
        EXPECT_NE(writer.error().message.find("written through LibreOffice"), std::string::npos);
    }
}

}  // namespace
}  // namespace iwptest
