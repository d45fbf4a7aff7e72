// Attribute codes of the run table and the host character attributes they stand for.
#include "text/char_attributes.h"

#include <initializer_list>

#include "boundary/host_calls.h"

namespace {

// The host attribute ids in the order in which they are switched off, with the state
// byte of each.
enum HostAttribute : uint8_t { attr2 = 2, attr4 = 4, attr5 = 5, attr10 = 10, attr11 = 11 };

struct CodeAttributes {
    uint8_t count;
    uint8_t ids[3];  // in switch-on order
};

// Codes form a grid: a base (none, 11, 10, 2, 2+11, 2+10) and, in each group of three,
// nothing, 4 or 5 added. Codes 9 to 17 stand for nothing.
constexpr CodeAttributes attributesOfCode[27] = {
    {0, {}},          {1, {4}},         {1, {5}},         {1, {11}},        {2, {11, 4}},
    {2, {11, 5}},     {1, {10}},        {2, {10, 4}},     {2, {10, 5}},     {0, {}},
    {0, {}},          {0, {}},          {0, {}},          {0, {}},          {0, {}},
    {0, {}},          {0, {}},          {0, {}},          {1, {2}},         {2, {2, 4}},
    {2, {2, 5}},      {2, {2, 11}},     {3, {2, 11, 4}},  {3, {2, 11, 5}},  {2, {2, 10}},
    {3, {2, 10, 4}},  {3, {2, 10, 5}},
};

// Attribute 2 survives the codes that stand for nothing (9 to 17 and above 26); only
// the codes below 9 switch it off.
constexpr int16_t firstCodeKeepingAttr2 = 9;

const CodeAttributes& attributesOf(int16_t code) {
    static constexpr CodeAttributes none{0, {}};
    return code >= 0 && code < 27 ? attributesOfCode[code] : none;
}

// One bit per host attribute, so that a run that changes nothing (the common case once
// the table is used up, when every byte applies the same code again) costs a compare.
constexpr uint8_t bitOf(uint8_t id) {
    switch (id) {
        case attr2: return 1;
        case attr4: return 2;
        case attr5: return 4;
        case attr10: return 8;
        default: return 16;
    }
}

uint8_t maskOf(const CodeAttributes& a) {
    uint8_t m = 0;
    for (int k = 0; k < a.count; ++k) m |= bitOf(a.ids[k]);
    return m;
}

uint8_t* stateOf(FilterProc* proc, uint8_t id) {
    switch (id) {
        case attr2: return &proc->save.attr2On;
        case attr4: return &proc->save.attr4On;
        case attr5: return &proc->save.attr5On;
        case attr10: return &proc->save.attr10On;
        default: return &proc->save.attr11On;
    }
}

uint8_t stateMask(const ProcSaveData& save) {
    return static_cast<uint8_t>((save.attr2On != 0) * bitOf(attr2) | (save.attr4On != 0) * bitOf(attr4) |
                                (save.attr5On != 0) * bitOf(attr5) | (save.attr10On != 0) * bitOf(attr10) |
                                (save.attr11On != 0) * bitOf(attr11));
}

void switchTo(FilterProc* proc, uint8_t id, uint8_t on) {
    *stateOf(proc, id) = on;
    setFormat(proc, formatAttribute, id, on, 0);
}

}  // namespace

// New attributes are switched on, in the code's own order, before old ones go off, in
// the order 2, 4, 5, 11, 10.
void applyRunAttribute(FilterProc* proc) {
    const int16_t code = proc->save.curAttr;
    const CodeAttributes& wanted = attributesOf(code);
    const uint8_t wantedMask = maskOf(wanted);
    const uint8_t current = stateMask(proc->save);
    const uint8_t kept = code < firstCodeKeepingAttr2 ? 0 : bitOf(attr2);
    const uint8_t toOn = static_cast<uint8_t>(wantedMask & ~current);
    const uint8_t toOff = static_cast<uint8_t>(current & ~wantedMask & ~kept);
    if ((toOn | toOff) == 0) return;

    for (int k = 0; k < wanted.count; ++k)
        if (toOn & bitOf(wanted.ids[k])) switchTo(proc, wanted.ids[k], 1);
    for (uint8_t id : {attr2, attr4, attr5, attr11, attr10})
        if (toOff & bitOf(id)) switchTo(proc, id, 0);
}
