// Maps the attribute code of a run to the host's character attributes 2, 4, 5, 10, 11.
#pragma once

#include "boundary/filter_proc.h"

// Switches on, then off, exactly the host attributes that differ from what curAttr
// stands for.
void applyRunAttribute(FilterProc* proc);
