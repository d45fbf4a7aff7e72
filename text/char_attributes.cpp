// Attribute codes of the run table and the host character attributes they stand for.
#include "text/char_attributes.h"

#include <array>

#include "boundary/host_calls.h"

namespace iwp {

namespace {

// The host's character attributes, each with its state byte in the save area, in the
// order in which they are switched off and in which the opening of a read announces
// those that are on. A code's attributes and the masks below name them by their place
// here.
struct HostAttribute {
    uint8_t id;                 // the host's attribute id
    uint8_t ProcSaveData::*on;  // 1 while the host has it on
};
enum AttributePlace : uint8_t { at2, at4, at5, at11, at10, attributeCount };
constexpr HostAttribute hostAttributes[attributeCount] = {
    {2, &ProcSaveData::attr2On},   {4, &ProcSaveData::attr4On},   {5, &ProcSaveData::attr5On},
    {11, &ProcSaveData::attr11On}, {10, &ProcSaveData::attr10On},
};
static_assert(hostAttributes[at2].id == 2 && hostAttributes[at4].id == 4 && hostAttributes[at5].id == 5 &&
              hostAttributes[at11].id == 11 && hostAttributes[at10].id == 10);

struct CodeAttributes {
    uint8_t count;
    AttributePlace places[3];  // in switch-on order
};

// Codes form a grid: a base (none, 11, 10, 2, 2+11, 2+10) and, in each group of three,
// nothing, 4 or 5 added. Codes 9 to 17 stand for nothing.
// clang-format off
constexpr CodeAttributes attributesOfCode[27] = {
    {0, {}},                {1, {at4}},             {1, {at5}},             {1, {at11}},
    {2, {at11, at4}},       {2, {at11, at5}},       {1, {at10}},            {2, {at10, at4}},
    {2, {at10, at5}},       {0, {}},                {0, {}},                {0, {}},
    {0, {}},                {0, {}},                {0, {}},                {0, {}},
    {0, {}},                {0, {}},                {1, {at2}},             {2, {at2, at4}},
    {2, {at2, at5}},        {2, {at2, at11}},       {3, {at2, at11, at4}},  {3, {at2, at11, at5}},
    {2, {at2, at10}},       {3, {at2, at10, at4}},  {3, {at2, at10, at5}},
};
// clang-format on

// Attribute 2 survives the codes that stand for nothing (9 to 17 and above 26); only
// the codes below 9 switch it off.
constexpr int16_t firstCodeKeepingAttr2 = 9;

const CodeAttributes& attributesOf(int16_t code) {
    static constexpr CodeAttributes none{0, {}};
    return code >= 0 && code < 27 ? attributesOfCode[code] : none;
}

// One bit per host attribute, so that a run that changes nothing (the common case once
// the table is used up, when every byte applies the same code again) costs a compare.
constexpr uint8_t bitOf(AttributePlace place) { return static_cast<uint8_t>(1u << place); }

constexpr uint8_t maskOf(const CodeAttributes& a) {
    uint8_t m = 0;
    for (int k = 0; k < a.count; ++k) m = static_cast<uint8_t>(m | bitOf(a.places[k]));
    return m;
}

// The mask of every code, and of the codes that stand for nothing (index 27).
constexpr std::array<uint8_t, 28> makeMaskOfCode() {
    std::array<uint8_t, 28> masks{};
    for (int code = 0; code < 27; ++code) masks[code] = maskOf(attributesOfCode[code]);
    return masks;
}
constexpr std::array<uint8_t, 28> maskOfCode = makeMaskOfCode();

uint8_t wantedMaskOf(int16_t code) { return maskOfCode[code >= 0 && code < 27 ? code : 27]; }

uint8_t stateMask(const ProcSaveData& save) {
    uint8_t m = 0;
    for (uint8_t k = 0; k < attributeCount; ++k)
        if (save.*hostAttributes[k].on != 0) m |= bitOf(static_cast<AttributePlace>(k));
    return m;
}

void switchTo(FilterProc* proc, AttributePlace place, uint8_t on) {
    const HostAttribute& a = hostAttributes[place];
    proc->save.*a.on = on;
    setFormat(proc, formatAttribute, a.id, on, 0);
}

// A paragraph end switches off what is on (state byte exactly 1) of 10, then 11.
void endOfParagraphOff(FilterProc* proc, AttributePlace place) {
    if (proc->save.*hostAttributes[place].on == 1) switchTo(proc, place, 0);
}

struct AttributeChange {
    uint8_t toOn;
    uint8_t toOff;
};

AttributeChange changeFor(const ProcSaveData& save) {
    const int16_t code = save.curAttr;
    const uint8_t wantedMask = wantedMaskOf(code);
    const uint8_t current = stateMask(save);
    const uint8_t kept = code < firstCodeKeepingAttr2 ? 0 : bitOf(at2);
    return {static_cast<uint8_t>(wantedMask & ~current), static_cast<uint8_t>(current & ~wantedMask & ~kept)};
}

}  // namespace

// New attributes are switched on, in the code's own order, before old ones go off, in
// the order of hostAttributes.
void applyRunAttribute(FilterProc* proc) {
    const CodeAttributes& wanted = attributesOf(proc->save.curAttr);
    const AttributeChange change = changeFor(proc->save);
    const uint8_t toOn = change.toOn;
    const uint8_t toOff = change.toOff;
    if ((toOn | toOff) == 0) return;

    for (int k = 0; k < wanted.count; ++k)
        if (toOn & bitOf(wanted.places[k])) switchTo(proc, wanted.places[k], 1);
    for (uint8_t k = 0; k < attributeCount; ++k)
        if (toOff & bitOf(static_cast<AttributePlace>(k))) switchTo(proc, static_cast<AttributePlace>(k), 0);
}

bool runAttributeInForce(const FilterProc* proc) {
    const AttributeChange change = changeFor(proc->save);
    return (change.toOn | change.toOff) == 0;
}

void clearAttributes(FilterProc* proc) {
    for (const HostAttribute& a : hostAttributes) proc->save.*a.on = 0;
}

void announceAttributes(const FilterProc* proc) {
    for (const HostAttribute& a : hostAttributes)
        if (proc->save.*a.on != 0) setFormat(proc, formatAttribute, a.id, 1, 0);
}

void switchOffAtParagraphEnd(FilterProc* proc) {
    endOfParagraphOff(proc, at10);
    endOfParagraphOff(proc, at11);
}

}  // namespace iwp
