// The FilterApi of a filter linked into the program itself, in place of a module loaded
// at run time: the static library in the tests and in the browser viewer, or the shared
// module where a program links that instead. It names the entry points directly, so
// the program must link one of them.
#pragma once

#include "host/filter_api.h"

namespace iwphost {

const FilterApi& linkedFilterApi();

}  // namespace iwphost
