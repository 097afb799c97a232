// sysfs_name.h - names that the discovery readers put into sysfs paths ("expander-6:0", "host6").
#pragma once

#include <string.h>

namespace talv::sysfs {

// A kernel object name is one path component: not empty, no "/", and not "." or "..". Names
// that fail this never reach a path, so outside input cannot steer a reader elsewhere.
inline bool name_is_safe(const char *name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (strchr(name, '/') != nullptr) return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

}  // namespace talv::sysfs
