// Whether a process runs a given executable: some /proc/<pid>/exe links to it.
#include <dirent.h>
#include <limits.h>
#include <string.h>

#include "core_internal.h"
#include "errors.h"
#include "guards.h"
#include "root.h"

namespace {

bool all_digits(const char *s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

}  // namespace

extern "C" {

TLIBC_API int TLIBCIsProcAlive(const char *path) {
    TALV_BAD_PARAM_IF(path == nullptr || path[0] == '\0', 0);
    size_t want = strlen(path);
    talv::Dir proc(talv::root::opendir("/proc"));
    if (!proc.ok()) {
        TALVCORE_SET_FILE_ERR();
        return 0;
    }
    char link[64];
    char target[PATH_MAX];
    while (struct dirent *e = ::readdir(proc.get())) {
        if (!all_digits(e->d_name)) continue;
        int n = snprintf(link, sizeof link, "/proc/%s/exe", e->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof link) continue;
        // Processes come and go, and others' links may be unreadable: those are simply not it.
        ssize_t len = talv::root::readlink(link, target, sizeof target);
        if (len < 0 || static_cast<size_t>(len) != want) continue;
        if (memcmp(target, path, want) == 0) return 1;
    }
    return 0;
}

}  // extern "C"
