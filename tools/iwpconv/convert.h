// The conversions of a run: each input into its output through the filter module, on a
// pool of workers, with the progress bar, the closing summary and the exit status.
#pragma once

#include <optional>

#include "host/filter_api.h"
#ifdef IWP_WITH_LIBREVENGE
#include "librevenge/office_export.h"
#endif
#include "tools/iwpconv/batch.h"
#include "tools/iwpconv/inputs.h"
#include "tools/iwpconv/options.h"

namespace iwpconv {

// The batch each input is recorded in, when there is a manifest; and LibreOffice, for pdf
// and docx.
struct BatchContext {
    BatchRecord* batch = nullptr;
#ifdef IWP_WITH_LIBREVENGE
    std::optional<iwphost::OfficeSetup> office;
#endif
};

// Converts the inputs; the exit status (0, or 1 when some input failed or was damaged).
int runConversions(const Options& o, const iwphost::FilterApi& api, const Gathered& gathered,
                   const BatchContext& context);

// The line an interrupted run leaves on standard error. Call once, after
// removeTemporariesOnSignal and while the process has one thread.
void noteInterruptions(bool manifest);

}  // namespace iwpconv
