/*
 * Converts host calls to trace text and back, and reduces a list of calls to its characters.
 * Printing and parsing both take a routine's name, argument count and signedness from shapeOf(),
 * so the two directions agree on the form. parseTrace() splits the text into lines and leaves each
 * one to parseHostCall(), adding the line number to its error.
 */
#include "host/trace.h"

#include "boundary/iwpfilter.h"

#include <charconv>
#include <initializer_list>
#include <limits>
#include <ostream>

namespace iwphost {

namespace {

struct RoutineShape {
    std::string_view name;
    uint32_t id;
    int argCount;
    std::array<bool, 4> isSigned;  // parameter types: int32_t when set, uint32_t otherwise
};

// argCount is at most 4, the size of isSigned and of HostCall::args, and the loops that index
// those arrays rely on it. An empty isSigned makes every argument unsigned.
constexpr RoutineShape shapeOf(Routine r) {
    switch (r) {
        case Routine::emitChar: return {"SOEmitChar", 1, 1, {}};
        case Routine::emitSpecial: return {"SOEmitSpecial", 2, 1, {}};
        case Routine::emitTabStop: return {"SOEmitTabStop", 4, 4, {true, true, true, true}};
        case Routine::emitBreak: return {"SOEmitBreak", 5, 2, {}};
        case Routine::startSection: return {"SOStartSection", 18, 3, {}};
        case Routine::setLineSpacing: return {"SOSetLineSpacing", 33, 4, {false, true, false, false}};
        case Routine::setFormat: return {"SOSetFormat", 141, 4, {false, true, true, true}};
    }
    // Reached only by a Routine value outside the enumerators; with zero arguments, toText() then
    // reads none.
    return {"?", 0, 0, {}};
}

// The result is a view into s, so the caller's text must outlive it. Dropping '\r' lets a trace
// with CRLF line ends parse.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Error messages are built by appending, not with a chain of operator+ on temporaries:
// g++ 12 at -O3 reports a false -Wrestrict overlap inside such a chain.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) s.append(p);
    return s;
}

}  // namespace

std::string_view routineName(Routine r) { return shapeOf(r).name; }
uint32_t routineId(Routine r) { return shapeOf(r).id; }
int argumentCount(Routine r) { return shapeOf(r).argCount; }

std::string toText(const HostCall& call) {
    RoutineShape shape = shapeOf(call.routine);
    std::string s(shape.name);
    for (int i = 0; i < shape.argCount; ++i) {
        s += ' ';
        s += std::to_string(call.args[static_cast<size_t>(i)]);
    }
    return s;
}

std::string toText(std::span<const HostCall> calls) {
    std::string s;
    for (const HostCall& c : calls) {
        s += toText(c);
        s += '\n';
    }
    return s;
}

std::ostream& operator<<(std::ostream& out, const HostCall& call) { return out << toText(call); }

Result<HostCall> parseHostCall(std::string_view line) {
    line = trimmed(line);
    size_t nameEnd = line.find(' ');
    // Without a space nameEnd is npos, and the name is the whole line.
    std::string_view name = line.substr(0, nameEnd);
    const Routine* routine = nullptr;
    for (const Routine& r : allRoutines)
        if (routineName(r) == name) routine = &r;
    if (routine == nullptr) return Error{joined({"unknown routine '", name, "'"})};

    RoutineShape shape = shapeOf(*routine);
    HostCall call{*routine, {}};
    std::string_view rest = nameEnd == std::string_view::npos ? std::string_view{} : line.substr(nameEnd + 1);
    int count = 0;
    // Splits at each single space, so a doubled space between arguments yields an empty word,
    // which is refused below.
    while (!rest.empty()) {
        size_t end = rest.find(' ');
        std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // Tested before the word is parsed, so count stays a valid index below: 'SOEmitChar 65 66'
        // stops here at its second number.
        if (count == shape.argCount)
            return Error{joined({name, " takes ", std::to_string(shape.argCount), " arguments"})};
        int64_t v = 0;
        auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
        // from_chars takes a leading minus but no plus, and stops at the first character that does
        // not fit; the ptr test is what refuses '12x'.
        if (ec != std::errc{} || ptr != word.data() + word.size() || word.empty())
            return Error{joined({"'", word, "' is not a decimal number"})};
        bool isSigned = shape.isSigned[static_cast<size_t>(count)];
        // v is wider than either parameter type, so a bad value is caught before it could wrap: -1
        // passes as the position of SOEmitTabStop, but SOEmitChar refuses it because lo is 0
        // there.
        int64_t lo = isSigned ? std::numeric_limits<int32_t>::min() : 0;
        int64_t hi = isSigned ? std::numeric_limits<int32_t>::max() : std::numeric_limits<uint32_t>::max();
        if (v < lo || v > hi)
            return Error{
                joined({"argument ", std::to_string(count + 1), " of ", name, " (", word, ") is out of range"})};
        call.args[static_cast<size_t>(count++)] = v;
    }
    if (count != shape.argCount)
        return Error{
            joined({name, " takes ", std::to_string(shape.argCount), " arguments, not ", std::to_string(count)})};
    return call;
}

Result<std::vector<HostCall>> parseTrace(std::string_view text) {
    std::vector<HostCall> calls;
    size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        std::string_view t = trimmed(line);
        if (t.empty() || t.front() == '#') continue;
        Result<HostCall> call = parseHostCall(t);
        if (!call) return Error{"line " + std::to_string(lineNo) + ": " + call.error().message};
        calls.push_back(*call);
    }
    return calls;
}

std::string textOf(std::span<const HostCall> calls) {
    std::string s;
    // A code of 321 gives '?' here, while plainText() keeps its low byte and gives 'A'.
    for (const HostCall& c : calls)
        if (c.routine == Routine::emitChar) s += c.args[0] <= 255 ? static_cast<char>(c.args[0]) : '?';
    return s;
}

std::string plainText(std::span<const HostCall> calls) {
    std::string out;
    for (const HostCall& c : calls) {
        switch (c.routine) {
            case Routine::emitChar: out += static_cast<char>(c.args[0]); break;
            case Routine::emitSpecial:
                // Special codes other than the tab add nothing to the text, and neither do breaks
                // other than the paragraph end.
                if (c.args[0] == specialTab) out += '\t';
                break;
            case Routine::emitBreak:
                if (c.args[0] == breakParagraph) out += '\n';
                break;
            default: break;
        }
    }
    return out;
}

}  // namespace iwphost
