// The FilterApi of the filter linked into this executable: the static library in most
// tests, the shared module where a test links that instead.
#pragma once

#include "host/linked_filter.h"

namespace iwpkit {

inline const iwphost::FilterApi& linkedFilter() { return iwphost::linkedFilterApi(); }

}  // namespace iwpkit
