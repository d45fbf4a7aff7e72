// A program's side of the writers module (writers_module.h): odt, fodt and raw are
// registered at start with writers that stand for the module's, and the module is loaded
// the first time one of them is asked for, or when the program asks for it up front to
// report a missing module once, before any work.
//
//   registerLibrevengeFormatsOnDemand(moduleBesideThisProgram);
//   if (needsWritersModule(format))
//       if (auto loaded = loadWritersModule(); !loaded) report(loaded.error().message);
#pragma once

#include <filesystem>

#include "formats/registry.h"
#include "host/result.h"

namespace iwphost {

// Registers odt, fodt and raw through the module at `module`, and pdf and docx, whose
// OpenDocument package the module's odt writer writes. Called once, at the program's start.
void registerLibrevengeFormatsOnDemand(std::filesystem::path module);

// Whether converting to the format needs the module.
bool needsWritersModule(Format format);

// Loads the module, once for the life of the process; later calls give the first answer.
// An error names the file and what the system said of it.
Result<bool> loadWritersModule();

}  // namespace iwphost
