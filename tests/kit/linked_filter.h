// The FilterApi of the filter linked into this executable: the static library in most
// tests, the shared module where a test links that instead.
#pragma once

#include "host/filter_api.h"

namespace iwpkit {

const iwphost::FilterApi& linkedFilter();

}  // namespace iwpkit
