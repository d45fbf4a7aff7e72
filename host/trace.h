// The trace form of the host calls the filter makes: one line per call, the routine's
// name, then its own arguments in decimal separated by single spaces (the user values
// are not part of it). Signed arguments are printed signed.
//
//   SOSetFormat 12 1 0 0
//   SOEmitTabStop 1 0 32 864        type alignChar leaderChar position
//   SOEmitChar 65
//   SOEmitBreak 1 0
//
// HostCall is the comparable value behind one line; tests, fixture files and the
// converter's raw output all use this form.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"

namespace iwphost {

// The seven routines the filter calls.
enum class Routine : uint8_t { emitChar, emitSpecial, emitTabStop, emitBreak, startSection, setLineSpacing, setFormat };

inline constexpr std::array<Routine, 7> allRoutines = {
    Routine::emitChar,     Routine::emitSpecial,    Routine::emitTabStop, Routine::emitBreak,
    Routine::startSection, Routine::setLineSpacing, Routine::setFormat,
};

std::string_view routineName(Routine r);  // "SOEmitChar", ...
uint32_t routineId(Routine r);            // the routine id a host registers it under
int argumentCount(Routine r);             // its own arguments

struct HostCall {
    Routine routine = Routine::emitChar;
    std::array<int64_t, 4> args{};  // own arguments, in order; places beyond the count are 0

    static HostCall emitChar(uint32_t ch) { return {Routine::emitChar, {ch}}; }
    static HostCall emitSpecial(uint32_t code) { return {Routine::emitSpecial, {code}}; }
    static HostCall emitTabStop(int32_t type, int32_t alignChar, int32_t leaderChar, int32_t position) {
        return {Routine::emitTabStop, {type, alignChar, leaderChar, position}};
    }
    static HostCall emitBreak(uint32_t code, uint32_t zero = 0) { return {Routine::emitBreak, {code, zero}}; }
    static HostCall startSection(uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
        return {Routine::startSection, {a, b, c}};
    }
    static HostCall setLineSpacing(uint32_t kind, int32_t twips, uint32_t b = 0, uint32_t c = 0) {
        return {Routine::setLineSpacing, {kind, twips, b, c}};
    }
    static HostCall setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) {
        return {Routine::setFormat, {selector, a, b, c}};
    }

    friend bool operator==(const HostCall&, const HostCall&) = default;
};

std::string toText(const HostCall& call);
// One line per call, each ended by a newline.
std::string toText(std::span<const HostCall> calls);
std::ostream& operator<<(std::ostream& out, const HostCall& call);

// Parses one line (no newline). Every argument must fit the routine's parameter type.
Result<HostCall> parseHostCall(std::string_view line);
// Parses a whole trace; blank lines and lines starting with '#' are skipped. Errors name
// the line number.
Result<std::vector<HostCall>> parseTrace(std::string_view text);

// The characters sent with SOEmitChar, in order, one byte each (codes above 255 as '?').
std::string textOf(std::span<const HostCall> calls);

// The text a reader sees, byte for byte as the filter sends it: the characters, a tab
// for each tab, a newline for each paragraph end.
std::string plainText(std::span<const HostCall> calls);

}  // namespace iwphost
