// The registry of output formats: names, extensions and writers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "formats/registry.h"
#include "tests/kit/sink_conversion.h"

using namespace iwphost;
using iwpkit::latin1;

TEST(OutputFormats, NamesExtensionsAndWriters) {
    for (const FormatInfo& f : allFormats()) {
        SCOPED_TRACE(f.name);
        auto named = formatNamed(f.name);
        ASSERT_TRUE(named);
        EXPECT_EQ(*named, f.format);
        // Appended, not a chain of operator+: g++ 12 at -O3 reports a false -Wrestrict there.
        std::string extension = ".";
        extension += f.name == "text" ? std::string_view("txt") : f.name;
        EXPECT_EQ(f.extension, extension);
        ASSERT_TRUE(formatOfExtension(f.extension));
        EXPECT_EQ(*formatOfExtension(f.extension), f.format);
        std::ostringstream out;
        auto writer = makeWriter(f.format, out, latin1());
        // pdf and docx are LibreOffice's export, which needs more than a stream.
        EXPECT_EQ(writer.ok(), isBuiltIn(f.format) && !isOfficeFormat(f.format));
        if (!writer) {
            EXPECT_NE(writer.error().message.find(isBuiltIn(f.format) ? "through LibreOffice" : "is not built in"),
                      std::string::npos);
        }
    }
    EXPECT_TRUE(isBuiltIn(Format::text));
    EXPECT_TRUE(isBuiltIn(Format::trace));
    EXPECT_TRUE(isBuiltIn(Format::html));
    EXPECT_FALSE(formatOfExtension(".doc"));
    auto unknown = formatNamed("doc");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown format 'doc' (known: odt, fodt, html, text, raw, trace, pdf, docx)");
}
