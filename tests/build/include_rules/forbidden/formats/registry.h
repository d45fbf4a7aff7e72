// A format table that reaches up into an optional library: the arrow the layers forbid.
#pragma once

#include "host/sink.h"
#include "librevenge/writers.h"
