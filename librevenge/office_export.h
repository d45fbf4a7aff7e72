// PDF/A-2 and DOCX through LibreOffice: the document is written as an OpenDocument text
// package in memory, as -f odt writes it, and a headless LibreOffice exports it.
//
//   auto setup = findOffice({.soffice = "", .bridge = bridgePath, .timeLimitSeconds = 120});
//   OfficeBridge bridge(*setup);                       // one per worker; starts on first use
//   auto writer = makeOfficeWriter(OfficeFormat::pdf, out, latin1, {}, bridge,
//                                  {.title = "letter", .source = "letter.iwp"});
//   ... the filter's calls on **writer ...
//   (*writer)->finish();                               // exports, then writes to out
//
// Each OfficeBridge runs office_bridge.py in the Python that holds LibreOffice's UNO
// bridge, and that one program keeps one LibreOffice for all the documents the worker
// converts, since LibreOffice takes seconds to start and a fraction of one to export a
// page. LibreOffice runs with a private, temporary user profile; it ends when the
// OfficeBridge is destroyed, and also when this process ends in any way.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/charset.h"
#include "formats/writer_settings.h"
#include "host/result.h"
#include "host/sink.h"
#include "host/sink_routines.h"

namespace iwphost {

enum class OfficeFormat { pdf, docx };

struct OfficeSetup {
    std::filesystem::path soffice;  // LibreOffice's program
    std::filesystem::path python;   // a Python that can import uno
    std::filesystem::path bridge;   // office_bridge.py
    double timeLimitSeconds = 120;  // per document
};

struct OfficeRequest {
    std::string soffice;  // the program, or empty for soffice on the PATH
    std::filesystem::path bridge;
    double timeLimitSeconds = 120;
};

// Finds LibreOffice and a Python that reaches it, or says which package is missing.
Result<OfficeSetup> findOffice(const OfficeRequest& request);

class OfficeBridge {
public:
    explicit OfficeBridge(OfficeSetup setup) : setup_(std::move(setup)) {}
    ~OfficeBridge();
    OfficeBridge(const OfficeBridge&) = delete;
    OfficeBridge& operator=(const OfficeBridge&) = delete;

    struct Metadata {
        std::string title;
        std::string source;  // the input's file name
    };
    // The exported file, from the OpenDocument package `odt`.
    Result<std::string> exportDocument(OfficeFormat format, std::string_view odt, const Metadata& metadata);

private:
    Result<bool> start();
    void stop();

    OfficeSetup setup_;
    pid_t pid_ = -1;
    int socket_ = -1;
};

// The writer that has `bridge` export the document. Its OpenDocument package is written
// by the registry's odt writer, so odt must be built in (registerLibrevengeFormats).
Result<std::unique_ptr<DocumentWriter>> makeOfficeWriter(OfficeFormat format, std::ostream& out, const Charset& charset,
                                                         const WriterSettings& settings, OfficeBridge& bridge,
                                                         OfficeBridge::Metadata metadata);

// The routines to register for the writer makeOfficeWriter makes.
std::vector<Registration> officeRegistrations();

// Makes pdf and docx built in: their routines are the office writer's, and the registry's
// makeWriter answers that they are written through LibreOffice (makeOfficeWriter makes them).
void registerOfficeFormats();

}  // namespace iwphost
