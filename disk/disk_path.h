// disk_path.h - what the disk lookups share: the names they accept and the paths they build.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "discovery/sysfs_name.h"

namespace talv::disk {

// A disk name that may go into a sysfs path or pattern: one safe component, without glob
// characters (a pattern built from it matches only that disk).
inline bool disk_name_is_safe(const char *name) {
    return talv::sysfs::name_is_safe(name) && strpbrk(name, "*?[]\\") == nullptr;
}

// The name without one leading "/dev/".
inline const char *without_dev(const char *name) { return strncmp(name, "/dev/", 5) == 0 ? name + 5 : name; }

// Copies `text` into `out` (`size` above 0), cut to fit and always NUL-terminated.
inline void copy_text(char *out, size_t size, const char *text) {
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

// Formats a kernel-form path; false when it does not fit (never cut).
inline bool format_path(char *out, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
inline bool format_path(char *out, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out, size, fmt, ap);
    va_end(ap);
    return n >= 0 && static_cast<size_t>(n) < size;
}

}  // namespace talv::disk
