// Growable lists of copied strings, and splitting a text into such a list.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "alloc.h"
#include "core_internal.h"
#include "errors.h"

namespace talvcore {

namespace {

// Keeps growable arrays of string copies that the list owns, and splits text into them. Both ways
// of adding, a single push and the splitter, end in push_n, which makes room through reserve_one
// and then stores its own copy. Items 0 to nItem - 1 are owned strings, while nSize counts the
// pointers the array can hold. Calls that take the address of a list pointer create the list when
// that pointer is null.
constexpr int kDefaultCapacity = 16;

// Makes room for one more item. False (error set) on failure.
bool reserve_one(TLIBC_SZLIST *list) {
    if (list->nItem < list->nSize) return true;
    if (list->nSize > INT_MAX / 2) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return false;
    }
    int grown = list->nSize > 0 ? list->nSize * 2 : kDefaultCapacity;
    // A new array is filled before the old one is freed, so a failed allocation leaves the list
    // usable. A full list of 16 grows to 32.
    char **items = static_cast<char **>(talv::mem::zalloc(static_cast<size_t>(grown), sizeof(char *)));
    if (items == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return false;
    }
    if (list->nItem > 0) memcpy(items, list->pszItem, static_cast<size_t>(list->nItem) * sizeof(char *));
    free(list->pszItem);
    list->pszItem = items;
    list->nSize = grown;
    return true;
}

// Appends a copy of [b, b+n). New count, or -1 (error set).
int push_n(TLIBC_SZLIST *list, const char *b, size_t n) {
    // Room is made before the string is copied, so a failure to grow leaves no copy to free.
    if (!reserve_one(list)) return -1;
    char *copy = static_cast<char *>(talv::mem::alloc(n + 1));
    if (copy == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    memcpy(copy, b, n);
    copy[n] = '\0';
    list->pszItem[list->nItem++] = copy;
    return list->nItem;
}

}  // namespace

// The pointer array and its capacity stay, so the list can be refilled without a new allocation.
void list_clear(TLIBC_SZLIST *list) {
    if (list == nullptr) return;
    for (int i = 0; i < list->nItem; ++i) free(list->pszItem[i]);
    list->nItem = 0;
}

TLIBC_SZLIST *list_ensure(PTLIBC_SZLIST *list) {
    if (*list == nullptr) *list = TLIBCSzListAlloc(kDefaultCapacity);
    return *list;
}

}  // namespace talvcore

extern "C" {

TLIBC_API PTLIBC_SZLIST TLIBCSzListAlloc(int size) {
    TALV_BAD_PARAM_IF(size < 0, nullptr);
    // Size 0 still gets one slot, so a new list always has an array.
    int cap = size > 0 ? size : 1;
    auto *list = static_cast<TLIBC_SZLIST *>(talv::mem::zalloc(1, sizeof(TLIBC_SZLIST)));
    char **items = static_cast<char **>(talv::mem::zalloc(static_cast<size_t>(cap), sizeof(char *)));
    if (list == nullptr || items == nullptr) {
        free(list);
        free(items);
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    list->nSize = cap;
    list->pszItem = items;
    return list;
}

TLIBC_API void TLIBCSzListFree(PTLIBC_SZLIST list) {
    if (list == nullptr) return;
    talvcore::list_clear(list);
    free(list->pszItem);
    free(list);
}

// The text belongs to the list. It survives later pushes, since growth moves the pointers and not
// the strings, but not removal of the item or a clear.
TLIBC_API const char *TLIBCSzListGet(const TLIBC_SZLIST *list, int idx) {
    if (list == nullptr || idx < 0 || idx >= list->nItem) return nullptr;
    return list->pszItem[idx];
}

TLIBC_API int TLIBCSzListPush(PTLIBC_SZLIST *list, const char *str) {
    TALV_BAD_PARAM_IF(list == nullptr || str == nullptr, -1);
    // A list created here stays with the caller even if the push then fails, which is why callers
    // that must undo this remember whether the pointer was null.
    if (talvcore::list_ensure(list) == nullptr) return -1;
    return talvcore::push_n(*list, str, strlen(str));
}

TLIBC_API int TLIBCSzListRemove(PTLIBC_SZLIST list, int idx) {
    TALV_BAD_PARAM_IF(list == nullptr || idx < 0 || idx >= list->nItem, -1);
    free(list->pszItem[idx]);
    memmove(list->pszItem + idx, list->pszItem + idx + 1, static_cast<size_t>(list->nItem - idx - 1) * sizeof(char *));
    list->pszItem[--list->nItem] = nullptr;
    return 0;
}

TLIBC_API int TLIBCStrSep(const char *str, const char *sep, PTLIBC_SZLIST *list) {
    TALV_BAD_PARAM_IF(str == nullptr || sep == nullptr || list == nullptr, -1);
    bool fresh = *list == nullptr;
    if (talvcore::list_ensure(list) == nullptr) return -1;
    TLIBC_SZLIST *l = *list;
    int before = l->nItem;
    // Every separator ends a field, so n separators give n + 1 fields (empty ones included).
    const char *field = str;
    for (;;) {
        // Each character of `sep` is a separator by itself: a,;b split at ",;" gives a, an empty
        // field and b. An empty text gives one empty field.
        size_t n = strcspn(field, sep);
        if (talvcore::push_n(l, field, n) < 0) {
            // Leave the caller's list as it was.
            while (l->nItem > before) TLIBCSzListRemove(l, l->nItem - 1);
            if (fresh) {
                TLIBCSzListFree(l);
                *list = nullptr;
            }
            TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        // The end is tested before stepping over the separator, as the step would otherwise pass
        // the terminator.
        if (field[n] == '\0') break;
        field += n + 1;
    }
    // New fields go after the items already in the list, and only the new ones are counted.
    return l->nItem - before;
}

}  // extern "C"
