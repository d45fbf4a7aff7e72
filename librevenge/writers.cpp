/*
 * Turns the filter's host calls into odt, fodt, html or raw output. AdapterWriter passes each call
 * to a LibrevengeAdapter, which drives the generator held by an output class; that class gives the
 * generator through document() and does what is left to do for the stream in complete(). finish()
 * has to come last, since it ends the document in the adapter before it completes the output. Raw
 * output also shares the process's stdout, which one lock guards. The functions at the end choose
 * the output class for a format and offer the same choice to the registry.
 */
#include "librevenge/writers.h"

#include <zip.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <libodfgen/libodfgen.hxx>
#include <librevenge-generators/librevenge-generators.h>

#include "librevenge/adapter.h"
#include "librevenge/html_generator.h"
#include "librevenge/odf_xml_writer.h"

namespace iwphost {

namespace {

using librevenge::RVNGPropertyList;

Result<DocumentWriter::Done> checkStream(std::ostream& out) {
    // The flush pushes buffered bytes out, so that a full disk shows here and not after success
    // was reported. A stream keeps its failed state, so an earlier write that failed is caught
    // here too.
    out.flush();
    if (!out) return Error{"cannot write the output"};
    return DocumentWriter::Done{};
}

// Owns the generator (Output) and the adapter that feeds it.
template <typename Output>
class AdapterWriter final : public DocumentWriter {
public:
    // An Output is built from the stream and the page font, and needs document() and complete().
    // Without a budget argument the adapter gets a default GeneratorBudget, as html and raw do.
    AdapterWriter(std::ostream& out, const Charset& charset, const WriterSettings& settings,
                  const GeneratorBudget& budget = {})
        : output_(out, settings.font), adapter_(output_.document(), charset, settings, budget) {}

    void emitChar(uint32_t ch) override { adapter_.emitChar(ch); }
    void emitSpecial(uint32_t code) override { adapter_.emitSpecial(code); }
    void emitTabStop(const TabStopDef& stop) override { adapter_.emitTabStop(stop); }
    int32_t emitBreak(uint32_t code, uint32_t zero) override {
        const int32_t answer = adapter_.emitBreak(code, zero);
        // The rest of the document would be read for nothing.
        if (adapter_.overBudget()) stop(LibrevengeAdapter::overBudgetMessage);
        return answer;
    }
    void setLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c) override {
        adapter_.setLineSpacing(kind, twips, b, c);
    }
    void setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) override {
        adapter_.setFormat(selector, a, b, c);
    }

    Result<Done> finish() override {
        if (finished_) return Done{};
        // Set before the work, so that a second call cannot end the document or write the package
        // again; the first call's result is the one that tells how the output went.
        finished_ = true;
        // The generator must see the end of the document before complete(): the ODF generator
        // gives its XML to the handlers only then, and a package built earlier would have empty
        // parts.
        if (auto ended = adapter_.finish(); !ended) return ended;
        return output_.complete();
    }

private:
    // Declared before adapter_, which is constructed on output_.document() and must be destroyed
    // before the generator it feeds.
    Output output_;
    LibrevengeAdapter adapter_;
    bool finished_ = false;
};

class FlatOdtOutput {
public:
    FlatOdtOutput(std::ostream& out, const PageFont&) : out_(out), xml_(out) {
        generator_.addDocumentHandler(&xml_, ODF_FLAT_XML);
    }
    librevenge::RVNGTextInterface& document() { return generator_; }
    Result<DocumentWriter::Done> complete() { return checkStream(out_); }

private:
    std::ostream& out_;
    // Declared before generator_, which is given its address and so must go first at destruction.
    OdfXmlWriter xml_;
    OdtGenerator generator_;
};

// The package's parts, in the order they are stored; the mimetype comes first and
// uncompressed, so that a reader can recognise the package from its first bytes.
class OdtPackageOutput {
public:
    OdtPackageOutput(std::ostream& out, const PageFont&) : out_(out) {
        // Each part receives one of the generator's streams. The loop takes references because the
        // generator is given the address of the part's own xml.
        for (Part& part : parts_) generator_.addDocumentHandler(&part.xml, part.type);
    }
    librevenge::RVNGTextInterface& document() { return generator_; }

    Result<DocumentWriter::Done> complete() {
        // The whole package is built before the first byte goes to the stream, so a failure in
        // building leaves no partial archive there.
        auto zipped = buildPackage();
        if (!zipped) return zipped.error();
        out_.write(reinterpret_cast<const char*>(zipped->data()), static_cast<std::streamsize>(zipped->size()));
        return checkStream(out_);
    }

private:
    // xml writes into the text of the same Part, so text is declared first and a Part has to stay
    // where it was constructed. The array below fills its elements in place, and only name and
    // type are given there.
    struct Part {
        const char* name;
        OdfStreamType type;
        std::ostringstream text{};
        OdfXmlWriter xml{text};
    };

    Result<std::vector<uint8_t>> buildPackage();

    std::ostream& out_;
    Part parts_[5] = {
        {"content.xml", ODF_CONTENT_XML},
        {"styles.xml", ODF_STYLES_XML},
        {"settings.xml", ODF_SETTINGS_XML},
        {"meta.xml", ODF_META_XML},
        {"META-INF/manifest.xml", ODF_MANIFEST_XML},
    };
    // Last, so that it is destroyed while the handlers in parts_ still exist.
    OdtGenerator generator_;
};

Result<std::vector<uint8_t>> OdtPackageOutput::buildPackage() {
    static constexpr std::string_view mimetype = "application/vnd.oasis.opendocument.text";
    // A fixed time on every entry, so that the same document gives the same bytes.
    static constexpr time_t entryTime = 946728000;  // 2000-01-01 12:00 UTC

    zip_error_t error;
    zip_error_init(&error);
    // An empty memory source: libzip writes the finished archive into it, and the bytes are read
    // back from it below.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) return Error{"cannot build the package: out of memory"};
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        // A failed open does not take over the source, so it is released here; after a successful
        // open the archive holds it.
        zip_source_free(buffer);
        return Error{std::string("cannot build the package: ") + zip_error_strerror(&error)};
    }
    // This second reference is the one each later path gives up with zip_source_free(buffer); the
    // first goes with the archive at zip_close or zip_discard.
    zip_source_keep(buffer);  // it outlives the archive, which writes into it at close

    // The parts are added from where they were written, not copied: content.xml is the
    // size of the document.
    std::vector<std::pair<const char*, std::string_view>> entries;
    entries.emplace_back("mimetype", mimetype);
    // view() points into the part's own string buffer, so nothing may write to a part between here
    // and zip_close.
    for (Part& part : parts_) entries.emplace_back(part.name, part.text.view());

    bool ok = true;
    for (size_t k = 0; ok && k < entries.size(); ++k) {
        const std::string_view data = entries[k].second;
        // The last argument, 0, leaves the memory with us. libzip reads it at zip_close and not
        // here, which is why the views have to last until then.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        zip_int64_t index = source == nullptr ? -1 : zip_file_add(archive, entries[k].first, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds. If creating the source was
            // what failed, the pointer is null and the free does nothing.
            zip_source_free(source);
            ok = false;
            break;
        }
        auto at = static_cast<zip_uint64_t>(index);
        // Entry 0 is the mimetype, the one entry that is stored; the rest are deflated at the
        // default level. A failure of either call ends the loop through ok.
        ok = zip_set_file_compression(archive, at, k == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) == 0 &&
             zip_file_set_mtime(archive, at, entryTime, 0) == 0;
    }
    // zip_close does the compressing and writing, so most of the work, and its errors, come here.
    // When ok is already false it is not called, and the archive is discarded.
    if (!ok || zip_close(archive) != 0) {
        // Copied before zip_discard, which frees the archive the message belongs to. A failed
        // zip_close leaves the archive open, so the discard is needed in that case as well.
        std::string reason = zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(buffer);
        return Error{"cannot build the package: " + reason};
    }

    std::vector<uint8_t> bytes;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0) {
        // The size is that of the finished archive, so one read can fetch all of it.
        bytes.resize(st.size);
        zip_int64_t got = zip_source_read(buffer, bytes.data(), bytes.size());
        zip_source_close(buffer);
        // A short read is a failure too: with st.size 5000 and got 4096, the rest of the vector
        // would be zeros, and the zip directory at the end of the file would be lost.
        if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) ok = false;
    } else {
        ok = false;
    }
    zip_source_free(buffer);
    if (!ok) return Error{"cannot build the package: the archive cannot be read back"};
    return bytes;
}

class HtmlOutput {
public:
    HtmlOutput(std::ostream& out, const PageFont& font) : out_(out), generator_(out, font) {}
    librevenge::RVNGTextInterface& document() { return generator_; }
    Result<DocumentWriter::Done> complete() { return checkStream(out_); }

private:
    std::ostream& out_;
    HtmlTextGenerator generator_;
};

// RVNGRawTextGenerator prints to the C library's stdout. Each call into it runs with
// stdout pointed, for that call only, at a FILE that writes to our stream; calls of
// all such writers take turns through one lock. Another thread that prints to stdout
// at that moment would land in the stream too: converters that run in parallel send
// their output to files, and only this format's calls are inside the lock.
class StdoutCapture {
public:
    explicit StdoutCapture(std::ostream& out) : out_(out) {
        cookie_io_functions_t io{};
        // Only write is given, so the FILE can be used for output alone, and closing it does
        // nothing to out_.
        io.write = &StdoutCapture::write;
        // The FILE keeps this object's address as its cookie, so the object must not be copied or
        // moved while the FILE is open.
        file_ = fopencookie(this, "w", io);
    }
    ~StdoutCapture() {
        if (file_ != nullptr) std::fclose(file_);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    bool ok() const { return file_ != nullptr; }

    template <typename Call>
    void run(Call&& call) {
        // Without a FILE the call is dropped, so that it cannot print to the real stdout;
        // RawOutput reports the failure at the end.
        if (file_ == nullptr) return;
        std::lock_guard<std::mutex> hold(lock());
        std::fflush(stdout);
        FILE* saved = stdout;
        stdout = file_;
        call();
        // Flushed while stdout is still file_, so the text of this call reaches the stream before
        // another writer can take the lock.
        std::fflush(stdout);
        stdout = saved;
    }

private:
    static std::mutex& lock() {
        // One mutex for all instances, because the stdout variable they exchange belongs to the
        // whole process.
        static std::mutex m;
        return m;
    }
    static ssize_t write(void* self, const char* data, size_t size) {
        auto* capture = static_cast<StdoutCapture*>(self);
        capture->out_.write(data, static_cast<std::streamsize>(size));
        return capture->out_ ? static_cast<ssize_t>(size) : -1;
    }

    std::ostream& out_;
    FILE* file_ = nullptr;
};

// Every call forwarded to the raw generator inside the capture.
class CapturedRawGenerator final : public librevenge::RVNGTextInterface {
public:
    // false asks the raw generator to print the calls themselves and not a callgraph score.
    explicit CapturedRawGenerator(std::ostream& out) : capture_(out), raw_(false) {}
    bool ok() const { return capture_.ok(); }

// The lambda may capture by reference, since run() calls it before it returns. The interface's
// methods are pure virtual, so each needs a line in the list below.
#define IWP_FORWARD_LIST(name) \
    void name(const RVNGPropertyList& p) override { \
        capture_.run([&] { raw_.name(p); }); \
    }
#define IWP_FORWARD_NONE(name) \
    void name() override { \
        capture_.run([&] { raw_.name(); }); \
    }
    IWP_FORWARD_LIST(setDocumentMetaData)
    IWP_FORWARD_LIST(startDocument)
    IWP_FORWARD_NONE(endDocument)
    IWP_FORWARD_LIST(definePageStyle)
    IWP_FORWARD_LIST(defineEmbeddedFont)
    IWP_FORWARD_LIST(openPageSpan)
    IWP_FORWARD_NONE(closePageSpan)
    IWP_FORWARD_LIST(openHeader)
    IWP_FORWARD_NONE(closeHeader)
    IWP_FORWARD_LIST(openFooter)
    IWP_FORWARD_NONE(closeFooter)
    IWP_FORWARD_LIST(defineParagraphStyle)
    IWP_FORWARD_LIST(openParagraph)
    IWP_FORWARD_NONE(closeParagraph)
    IWP_FORWARD_LIST(defineCharacterStyle)
    IWP_FORWARD_LIST(openSpan)
    IWP_FORWARD_NONE(closeSpan)
    IWP_FORWARD_LIST(openLink)
    IWP_FORWARD_NONE(closeLink)
    IWP_FORWARD_LIST(defineSectionStyle)
    IWP_FORWARD_LIST(openSection)
    IWP_FORWARD_NONE(closeSection)
    IWP_FORWARD_NONE(insertTab)
    IWP_FORWARD_NONE(insertSpace)
    IWP_FORWARD_NONE(insertLineBreak)
    IWP_FORWARD_LIST(insertField)
    IWP_FORWARD_LIST(openOrderedListLevel)
    IWP_FORWARD_LIST(openUnorderedListLevel)
    IWP_FORWARD_NONE(closeOrderedListLevel)
    IWP_FORWARD_NONE(closeUnorderedListLevel)
    IWP_FORWARD_LIST(openListElement)
    IWP_FORWARD_NONE(closeListElement)
    IWP_FORWARD_LIST(openFootnote)
    IWP_FORWARD_NONE(closeFootnote)
    IWP_FORWARD_LIST(openEndnote)
    IWP_FORWARD_NONE(closeEndnote)
    IWP_FORWARD_LIST(openComment)
    IWP_FORWARD_NONE(closeComment)
    IWP_FORWARD_LIST(openTextBox)
    IWP_FORWARD_NONE(closeTextBox)
    IWP_FORWARD_LIST(openTable)
    IWP_FORWARD_LIST(openTableRow)
    IWP_FORWARD_NONE(closeTableRow)
    IWP_FORWARD_LIST(openTableCell)
    IWP_FORWARD_NONE(closeTableCell)
    IWP_FORWARD_LIST(insertCoveredTableCell)
    IWP_FORWARD_NONE(closeTable)
    IWP_FORWARD_LIST(openFrame)
    IWP_FORWARD_NONE(closeFrame)
    IWP_FORWARD_LIST(insertBinaryObject)
    IWP_FORWARD_LIST(insertEquation)
    IWP_FORWARD_LIST(openGroup)
    IWP_FORWARD_NONE(closeGroup)
    IWP_FORWARD_LIST(defineGraphicStyle)
    IWP_FORWARD_LIST(drawRectangle)
    IWP_FORWARD_LIST(drawEllipse)
    IWP_FORWARD_LIST(drawPolygon)
    IWP_FORWARD_LIST(drawPolyline)
    IWP_FORWARD_LIST(drawPath)
    IWP_FORWARD_LIST(drawConnector)
#undef IWP_FORWARD_LIST
#undef IWP_FORWARD_NONE
    void insertText(const librevenge::RVNGString& text) override {
        // Written out by hand because it takes a string, which neither macro covers.
        capture_.run([&] { raw_.insertText(text); });
    }

private:
    StdoutCapture capture_;
    librevenge::RVNGRawTextGenerator raw_;
};

class RawOutput {
public:
    RawOutput(std::ostream& out, const PageFont&) : out_(out), generator_(out) {}
    librevenge::RVNGTextInterface& document() { return generator_; }
    Result<DocumentWriter::Done> complete() {
        // Calls were dropped silently if the FILE could not be opened, so this is where an empty
        // output becomes an error.
        if (!generator_.ok()) return Error{"cannot capture the raw generator's output"};
        return checkStream(out_);
    }

private:
    std::ostream& out_;
    CapturedRawGenerator generator_;
};

}  // namespace

std::string_view extensionOf(LibrevengeFormat format) {
    switch (format) {
        case LibrevengeFormat::odt: return "odt";
        case LibrevengeFormat::fodt: return "fodt";
        case LibrevengeFormat::html: return "html";
        case LibrevengeFormat::raw: return "raw";
    }
    // Reached only by a value outside the enumeration, as the switch names each format.
    return "";
}

namespace {

// What libodfgen's generator holds per item until the document's end, with what the
// output then needs beside it, from the peak memory of documents made of one kind of
// item each (a million one-letter paragraphs, 500,000 paragraphs of one tab, two
// million tabs, 30 MB of text, 3,000 rulers of 200 stops each): odt keeps content.xml
// and the package in memory as well, fodt writes to the stream.
GeneratorBudget odfBudget(LibrevengeFormat format, size_t bytes) {
    // The figures are bytes per item, and per KiB for text. For odt, a ruler of 200 stops comes to
    // 2000 + 200 * 600 = 122,000 bytes as one style with its stops, and a million paragraphs to
    // 600,000,000 before their text is counted.
    if (format == LibrevengeFormat::odt)
        return {.bytes = bytes,
                .perParagraph = 600,
                .perStyle = 2000,
                .perStyleStop = 600,
                .perSpan = 700,
                .perTab = 250,
                .perTextKiB = 2400};
    // The same ruler comes to 2000 + 200 * 470 = 96,000 bytes here. A style itself costs the same
    // in both formats; the other items cost less.
    return {.bytes = bytes,
            .perParagraph = 500,
            .perStyle = 2000,
            .perStyleStop = 470,
            .perSpan = 600,
            .perTab = 200,
            .perTextKiB = 1300};
}

}  // namespace

std::unique_ptr<DocumentWriter> makeLibrevengeWriter(LibrevengeFormat format, std::ostream& out, const Charset& charset,
                                                     const WriterSettings& settings) {
    // Only odt and fodt get a budget from settings.limits.generatorBytes, since their generators
    // hold the document until its end.
    switch (format) {
        case LibrevengeFormat::odt:
            return std::make_unique<AdapterWriter<OdtPackageOutput>>(out, charset, settings,
                                                                     odfBudget(format, settings.limits.generatorBytes));
        case LibrevengeFormat::fodt:
            return std::make_unique<AdapterWriter<FlatOdtOutput>>(out, charset, settings,
                                                                  odfBudget(format, settings.limits.generatorBytes));
        case LibrevengeFormat::html: return std::make_unique<AdapterWriter<HtmlOutput>>(out, charset, settings);
        case LibrevengeFormat::raw: return std::make_unique<AdapterWriter<RawOutput>>(out, charset, settings);
    }
    return nullptr;
}

// The routines are made for a concrete writer type, so the type named for a format here must be
// the one makeLibrevengeWriter builds for it; change the two switches together.
std::vector<Registration> librevengeRegistrations(LibrevengeFormat format) {
    switch (format) {
        case LibrevengeFormat::odt: return sinkRegistrationsFor<AdapterWriter<OdtPackageOutput>>();
        case LibrevengeFormat::fodt: return sinkRegistrationsFor<AdapterWriter<FlatOdtOutput>>();
        case LibrevengeFormat::html: return sinkRegistrationsFor<AdapterWriter<HtmlOutput>>();
        case LibrevengeFormat::raw: return sinkRegistrationsFor<AdapterWriter<RawOutput>>();
    }
    return sinkRegistrations();
}

namespace {

LibrevengeFormat librevengeFormatOf(Format format) {
    switch (format) {
        case Format::odt: return LibrevengeFormat::odt;
        case Format::fodt: return LibrevengeFormat::fodt;
        // Stands for raw, the remaining entry of librevengeFormats. A format added to that list
        // needs its own case here, or it would be written as raw.
        default: return LibrevengeFormat::raw;
    }
}

Result<std::unique_ptr<DocumentWriter>> makeThroughLibrevenge(Format format, std::ostream& out, const Charset& charset,
                                                              const WriterSettings& settings) {
    // librevengeFormatOf gives only formats that makeLibrevengeWriter handles, so its nullptr is
    // not reached from here.
    return makeLibrevengeWriter(librevengeFormatOf(format), out, charset, settings);
}

std::vector<Registration> registrationsThroughLibrevenge(Format format) {
    return librevengeRegistrations(librevengeFormatOf(format));
}

}  // namespace

// One value serves all the formats it is registered for, because both functions are told the
// format at each call.
FormatWriters librevengeFormatWriters() {
    return {.make = makeThroughLibrevenge, .registrations = registrationsThroughLibrevenge};
}

}  // namespace iwphost
