// File and folder presence, and sorted folder listings.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "core_internal.h"
#include "errors.h"
#include "guards.h"
#include "root.h"

namespace {

// Tells whether a path is a directory or something else that exists, and lists a folder's entries
// in sorted order. A listing first gathers the names in a private list, sorts them by byte value,
// and then copies the leading ones into the caller's list, which is created if the caller's
// pointer is null. The caller's list is cleared only after the sort, so a folder that cannot be
// read leaves it untouched.
int by_name(const void *a, const void *b) {
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

}  // namespace

extern "C" {

TLIBC_API int TLIBCFileExist(const char *path) {
    TALV_BAD_PARAM_IF(path == nullptr, 0);
    struct stat st {};
    return talv::root::stat(path, &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

TLIBC_API int TLIBCFileCheckDir(const char *path) {
    TALV_BAD_PARAM_IF(path == nullptr, 0);
    struct stat st {};
    return talv::root::stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

TLIBC_API int TLIBCFileEnumDir(const char *dir, int flags, PTLIBC_SZLIST *list, int max) {
    (void)flags;
    TALV_BAD_PARAM_IF(dir == nullptr || list == nullptr || max < 0, -1);
    talv::Dir d(talv::root::opendir(dir));
    if (!d.ok()) {
        TALVCORE_SET_FILE_ERR();
        return -1;
    }
    // Every name first, so that the first `max` of the sorted order are the ones kept.
    talv::SzList all(TLIBCSzListAlloc(64));
    if (!all) return -1;
    PTLIBC_SZLIST names = all.get();
    for (;;) {
        // readdir returns null both at the end and on error and leaves errno alone at the end, so
        // errno must be zeroed before each call.
        errno = 0;
        struct dirent *e = ::readdir(d.get());
        if (e == nullptr) {
            if (errno != 0) {
                TALVCORE_SET_FILE_ERR();
                return -1;
            }
            break;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (TLIBCSzListPush(&names, e->d_name) < 0) return -1;
    }
    qsort(names->pszItem, static_cast<size_t>(names->nItem), sizeof(char *), by_name);

    bool fresh = *list == nullptr;
    if (talvcore::list_ensure(list) == nullptr) return -1;
    talvcore::list_clear(*list);
    // With names b, a, c and `max` 2 the caller gets a, b; `max` 0 gives an empty list and returns
    // 0.
    for (int i = 0; i < names->nItem && i < max; ++i) {
        if (TLIBCSzListPush(list, names->pszItem[i]) < 0) {
            if (fresh) {
                TLIBCSzListFree(*list);
                *list = nullptr;
            } else {
                talvcore::list_clear(*list);
            }
            return -1;
        }
    }
    return (*list)->nItem;
}

}  // extern "C"
