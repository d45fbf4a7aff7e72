// iwpconv info: what each file holds, read from its structure and counted from a
// conversion, as text or as a JSON object per line.
#pragma once

#include "host/filter_api.h"
#include "tools/iwpconv/inputs.h"
#include "tools/iwpconv/options.h"

namespace iwpconv {

// The exit status: 1 when some file could not be described.
int runInfo(const Options& o, const iwphost::FilterApi& api, const Gathered& gathered);

}  // namespace iwpconv
