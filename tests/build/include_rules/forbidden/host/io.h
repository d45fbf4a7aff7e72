// The host reaching into the filter's own layers, past its public header.
#pragma once

#include "boundary/iwpfilter.h"
#include "document/block_maps.h"
