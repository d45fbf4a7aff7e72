/*
 * Keeps option values in a fixed table of slots; setting and getting both look a slot up by id, so
 * an id has at most one in use.
 */
#include "platform/tvkut.h"

#include <string.h>

namespace {

constexpr int maxOptions = 16;
constexpr uint32_t maxOptionBytes = 16;

struct OptionSlot {
    uint32_t id;
    uint32_t size;
    bool used;
    unsigned char value[maxOptionBytes];
};

OptionSlot options[maxOptions];

OptionSlot* findOption(uint32_t id) {
    for (OptionSlot& o : options)
        if (o.used && o.id == id) return &o;
    return nullptr;
}

}  // namespace

extern "C" int32_t TVKUT_CDECL UTGetGlobalOption(uint32_t id, void* value, uint32_t* size) {
    const OptionSlot* o = findOption(id);
    if (o == nullptr) return utStatusNoOption;
    // With 4 bytes stored, a *size of 2 fails here, before value or *size is written.
    if (*size < o->size) return utStatusTooSmall;
    memcpy(value, o->value, o->size);
    *size = o->size;
    return utStatusOk;
}

extern "C" int32_t TVKUT_CDECL UTSetGlobalOption(uint32_t id, const void* value, uint32_t size) {
    OptionSlot* o = findOption(id);
    if (value == nullptr) {
        // The old bytes stay, but the search skips unused slots.
        if (o != nullptr) o->used = false;
        return utStatusOk;
    }
    if (size > maxOptionBytes) return utStatusTooSmall;
    // Only a new id needs a free slot, so a full table still takes new values for ids it holds.
    if (o == nullptr) {
        for (OptionSlot& free : options)
            if (!free.used) {
                o = &free;
                break;
            }
        if (o == nullptr) return utStatusFull;
    }
    o->id = id;
    o->size = size;
    o->used = true;
    memcpy(o->value, value, size);
    return utStatusOk;
}
