// Maps the attribute code of a run to the host's character attributes 2, 4, 5, 10, 11,
// and keeps the state the host was last told of them. The state bytes in the save area
// are read and written here only.
#pragma once

#include "boundary/filter_proc.h"

namespace iwp {

// Switches on, then off, exactly the host attributes that differ from what curAttr
// stands for.
void applyRunAttribute(FilterProc* proc);

// Whether the host's attributes are those curAttr stands for, so that applyRunAttribute
// would call nothing and change nothing.
bool runAttributeInForce(const FilterProc* proc);

// The state of a document's start: every attribute off. Sends nothing.
void clearAttributes(FilterProc* proc);

// Tells the host again of every attribute that is on, in the order 2, 4, 5, 11, 10.
void announceAttributes(const FilterProc* proc);

// Switches attributes 10 and 11 off, in that order, where they are on.
void switchOffAtParagraphEnd(FilterProc* proc);

}  // namespace iwp
