// String maps: copied keys and values, kept in insertion order, with a hashed index for lookups.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "alloc.h"
#include "core_internal.h"
#include "errors.h"

// Maps strings to strings, keeping the entries in insertion order in one array and finding them
// through a second array of entry indexes placed by key hash. Lookup, change and removal all start
// from find_slot, which probes the index from the key's hash onwards. The map owns its copies of
// keys and values. The index must match the entry array at all times, so whatever moves entries or
// changes the number of slots rebuilds it with index_entries.
struct TalvHashEntry {
    char *key;
    char *value;
};

// With at least twice as many slots as entries, half or more of the slots stay at -1. Probing
// relies on this, since an empty slot is what ends an unsuccessful search.
struct _TLIBC_SZHASH {
    int count;
    int cap;
    TalvHashEntry *entries;  // insertion order
    int *slots;              // open addressing: entry index, or -1
    int nslots;              // a power of two, at least twice cap
};

namespace {

constexpr int kMinCapacity = 8;

// The cast to unsigned char gives bytes above 127 the same hash whether or not plain char is
// signed, and the unsigned multiplication wraps by definition.
uint32_t hash_text(const char *s) {
    uint32_t h = 2166136261u;
    for (; *s != '\0'; ++s) {
        h ^= static_cast<unsigned char>(*s);
        h *= 16777619u;
    }
    return h;
}

// A capacity of 8 gives 16 slots, and 9 gives 32. The power of two lets `nslots - 1` serve as a
// bit mask in place of a division.
int slot_count_for(int cap) {
    int n = 16;
    while (n < cap * 2) n *= 2;
    return n;
}

// Places entries without comparing keys, because the map never holds a key twice.
void index_entries(TLIBC_SZHASH *h) {
    for (int i = 0; i < h->nslots; ++i) h->slots[i] = -1;
    unsigned mask = static_cast<unsigned>(h->nslots - 1);
    for (int i = 0; i < h->count; ++i) {
        unsigned s = hash_text(h->entries[i].key) & mask;
        while (h->slots[s] >= 0) s = (s + 1) & mask;
        h->slots[s] = i;
    }
}

// Slot that holds `key`, or -1.
int find_slot(const TLIBC_SZHASH *h, const char *key) {
    unsigned mask = static_cast<unsigned>(h->nslots - 1);
    // The mask wraps the probe: with 16 slots, slot 15 is followed by slot 0.
    for (unsigned s = hash_text(key) & mask;; s = (s + 1) & mask) {
        int e = h->slots[s];
        if (e < 0) return -1;
        if (strcmp(h->entries[e].key, key) == 0) return static_cast<int>(s);
    }
}

// Sets the capacity to `cap` entries (at least the current count). False on allocation failure,
// the map unchanged.
bool resize(TLIBC_SZHASH *h, int cap) {
    int nslots = slot_count_for(cap);
    auto *entries = static_cast<TalvHashEntry *>(talv::mem::zalloc(static_cast<size_t>(cap), sizeof(TalvHashEntry)));
    auto *slots = static_cast<int *>(talv::mem::alloc(static_cast<size_t>(nslots) * sizeof(int)));
    // Both arrays must exist before the map is touched; free accepts the null one.
    if (entries == nullptr || slots == nullptr) {
        free(entries);
        free(slots);
        return false;
    }
    // Only the pointers move. The strings now belong to the new array, so the old one is freed
    // without freeing them.
    if (h->count > 0) memcpy(entries, h->entries, static_cast<size_t>(h->count) * sizeof(TalvHashEntry));
    free(h->entries);
    free(h->slots);
    h->entries = entries;
    h->slots = slots;
    h->cap = cap;
    h->nslots = nslots;
    index_entries(h);
    return true;
}

}  // namespace

namespace talvcore {

// Exchanging the structs is enough, with no new index, because slots hold entry numbers and not
// addresses.
void hash_swap(TLIBC_SZHASH *a, TLIBC_SZHASH *b) { std::swap(*a, *b); }

int hash_count(const TLIBC_SZHASH *hash) { return hash != nullptr ? hash->count : 0; }

const char *hash_key_at(const TLIBC_SZHASH *hash, int i) {
    return hash != nullptr && i >= 0 && i < hash->count ? hash->entries[i].key : nullptr;
}

const char *hash_value_at(const TLIBC_SZHASH *hash, int i) {
    return hash != nullptr && i >= 0 && i < hash->count ? hash->entries[i].value : nullptr;
}

}  // namespace talvcore

extern "C" {

TLIBC_API PTLIBC_SZHASH TLIBCSzHashAlloc(int size) {
    TALV_BAD_PARAM_IF(size < 0 || size > INT_MAX / 4, nullptr);
    auto *h = static_cast<TLIBC_SZHASH *>(talv::mem::zalloc(1, sizeof(TLIBC_SZHASH)));
    if (h == nullptr || !resize(h, size > kMinCapacity ? size : kMinCapacity)) {
        // A failed resize has stored nothing in `h`, so the struct is all there is to free.
        free(h);
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return h;
}

TLIBC_API void TLIBCSzHashFree(PTLIBC_SZHASH hash) {
    if (hash == nullptr) return;
    for (int i = 0; i < hash->count; ++i) {
        free(hash->entries[i].key);
        free(hash->entries[i].value);
    }
    free(hash->entries);
    free(hash->slots);
    free(hash);
}

// The returned text belongs to the map and is valid until the key is set again or removed, or the
// map is freed.
TLIBC_API const char *TLIBCSzHashGetValue(const TLIBC_SZHASH *hash, const char *key) {
    if (hash == nullptr || key == nullptr) return nullptr;
    int s = find_slot(hash, key);
    return s < 0 ? nullptr : hash->entries[hash->slots[s]].value;
}

TLIBC_API int TLIBCSzHashSetValue(PTLIBC_SZHASH *hash, const char *key, const char *value) {
    TALV_BAD_PARAM_IF(hash == nullptr || key == nullptr || value == nullptr, -1);
    bool fresh = *hash == nullptr;
    if (fresh && (*hash = TLIBCSzHashAlloc(0)) == nullptr) return -1;
    TLIBC_SZHASH *h = *hash;
    // The copy is made before the old value is freed, so `value` may be the text this map returned
    // for the key, and a failed copy leaves the old value in place.
    char *v = talv::mem::dup(value);
    if (v == nullptr) {
        if (fresh) {
            TLIBCSzHashFree(h);
            *hash = nullptr;
        }
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int s = find_slot(h, key);
    if (s >= 0) {
        // An existing key keeps its place in the insertion order; only its value changes.
        TalvHashEntry &e = h->entries[h->slots[s]];
        free(e.value);
        e.value = v;
        return 0;
    }
    char *k = talv::mem::dup(key);
    if (k == nullptr || (h->count == h->cap && (h->cap > INT_MAX / 4 || !resize(h, h->cap * 2)))) {
        free(k);
        free(v);
        if (fresh) {
            TLIBCSzHashFree(h);
            *hash = nullptr;
        }
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    h->entries[h->count] = TalvHashEntry{k, v};
    // The mask is taken after a possible resize, which changes it: a ninth key in a map of 8
    // raises the capacity to 16 and the slots from 16 to 32.
    unsigned mask = static_cast<unsigned>(h->nslots - 1);
    unsigned slot = hash_text(k) & mask;
    while (h->slots[slot] >= 0) slot = (slot + 1) & mask;
    h->slots[slot] = h->count++;
    return 0;
}

TLIBC_API int TLIBCSzHashRemoveKey(PTLIBC_SZHASH hash, const char *key) {
    TALV_BAD_PARAM_IF(hash == nullptr || key == nullptr, 0);
    int s = find_slot(hash, key);
    if (s < 0) return 0;
    int e = hash->slots[s];
    free(hash->entries[e].key);
    free(hash->entries[e].value);
    memmove(hash->entries + e, hash->entries + e + 1, static_cast<size_t>(hash->count - e - 1) * sizeof(TalvHashEntry));
    --hash->count;
    index_entries(hash);
    return 1;
}

TLIBC_API int TLIBCSzHashEnumKey(const TLIBC_SZHASH *hash, PTLIBC_SZLIST *list) {
    TALV_BAD_PARAM_IF(hash == nullptr || list == nullptr, -1);
    bool fresh = *list == nullptr;
    if (talvcore::list_ensure(list) == nullptr) return -1;
    talvcore::list_clear(*list);
    for (int i = 0; i < hash->count; ++i) {
        if (TLIBCSzListPush(list, hash->entries[i].key) < 0) {
            if (fresh) {
                TLIBCSzListFree(*list);
                *list = nullptr;
            } else {
                talvcore::list_clear(*list);
            }
            return -1;
        }
    }
    return hash->count;
}

}  // extern "C"
