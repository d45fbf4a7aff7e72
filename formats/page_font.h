// The font every document format sets its text in. A Wang IWP ruler is in tenths of an
// inch, so the documents were laid out for ten characters to the inch; a monospaced face
// whose advance is 0.6 em, at 12 pt, puts each character on its ruler column. Liberation
// Mono is such a face (metric-compatible with Courier New) and ships with LibreOffice.
#pragma once

#include <string>

namespace iwphost {

struct PageFont {
    std::string name = "Liberation Mono";
    double sizePoints = 12.0;
};

}  // namespace iwphost
