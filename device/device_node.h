// device_node.h - checks on what device control hands to hardware: an expander's device node name
// and an image file.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

#include "guards.h"
#include "sysfs.h"
#include "talvsas.h"

namespace talv::device {

// A device node name held in a fixed field of `size` bytes names one entry of /dev: terminated
// inside the field, not empty, not "." or "..", no '/'.
inline bool node_name_is_plain(const char *node, std::size_t size) {
    return talv::sysfs::name_is_safe(node, size);
}

// An image path: terminated within PATH_MAX bytes and naming a regular file that this process can
// open for reading. The path is the caller's own file, taken as given (not under the root).
inline bool image_is_readable_file(const char *file) {
    if (file == nullptr) return false;
    std::size_t n = strnlen(file, PATH_MAX);
    if (n == 0 || n == PATH_MAX) return false;
    talv::Fd fd(::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) return false;
    struct stat st {};
    return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace talv::device

namespace talv::device {

// The handler device of an enclosure ("/dev/sgN", TALVEnclosureHandlerSelect) into `path`: 0, or
// -1 when the enclosure has no master expander.
inline int handler_path(const ENCLOSURE_INFO *rec, talv::sysfs::Path &path) {
    return TALVEnclosureHandlerSelect(rec, path.data(), static_cast<int>(talv::sysfs::Path::capacity()));
}

// The expander that handles an enclosure: its first master expander, or nullptr.
inline const EXPANDER_INFO *handler_expander(const ENCLOSURE_INFO *rec) {
    for (const EXPANDER_INFO *exp = rec->expanderInfoList; exp != nullptr; exp = exp->next) {
        if (exp->isMaster != 0) return exp;
    }
    return nullptr;
}

}  // namespace talv::device
