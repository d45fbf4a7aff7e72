// Pieces of expected traces that many text tests share.
#pragma once

#include <initializer_list>
#include <string>

namespace iwptext {

// What every read sends after the attributes when neither alignment nor indent is in force.
inline const std::string plainOpening = "SOSetFormat 12 1 0 0\nSOSetFormat 13 0 0 0\n";

// A tab-stop list of plain stops at the given twips positions, in its bracket.
inline std::string plainStops(std::initializer_list<int> positions) {
    std::string s = "SOSetFormat 21 0 0 0\n";
    for (int p : positions) s += "SOEmitTabStop 1 0 32 " + std::to_string(p) + "\n";
    return s + "SOSetFormat 23 0 0 0\n";
}

inline std::string lineSpacing(int twips) { return "SOSetLineSpacing 3 " + std::to_string(twips) + " 0 0\n"; }

}  // namespace iwptext
