// disk_path.h - what the disk lookups share: the names they accept and how they copy texts out.
#pragma once

#include <string.h>

#include <cstddef>

#include "sysfs.h"

namespace talv::disk {

// A disk name that may go into a sysfs path or pattern: one safe component, without glob
// characters (a pattern built from it matches only that disk).
inline bool disk_name_is_safe(const char *name) {
    return talv::sysfs::name_is_safe(name) && strpbrk(name, "*?[]\\") == nullptr;
}

// The name without one leading "/dev/".
inline const char *without_dev(const char *name) { return strncmp(name, "/dev/", 5) == 0 ? name + 5 : name; }

// Copies `text` into `out` (`size` above 0), cut to fit and always NUL-terminated.
inline void copy_text(char *out, std::size_t size, const char *text) {
    std::size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

// Calls `f` with each component of a kernel-form path, in order ("/a/b" gives "a", "b").
template <typename F>
void each_component(const char *path, F f) {
    char part[PATH_MAX];
    for (const char *p = path; *p != '\0';) {
        const char *end = strchr(p, '/');
        std::size_t n = end != nullptr ? static_cast<std::size_t>(end - p) : strlen(p);
        if (n > 0 && n < sizeof part) {
            memcpy(part, p, n);
            part[n] = '\0';
            f(static_cast<const char *>(part));
        }
        if (end == nullptr) break;
        p = end + 1;
    }
}

}  // namespace talv::disk
