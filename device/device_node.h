// device_node.h - checks on what device control hands to hardware: an expander's device node name
// and an image file.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

#include "errors.h"
#include "guards.h"
#include "log.h"
#include "sysfs.h"
#include "talvsas.h"

namespace talv::device {

// A device node name held in a fixed field of `size` bytes names one entry of /dev: terminated
// inside the field, not empty, not "." or "..", no '/'.
inline bool node_name_is_plain(const char *node, std::size_t size) { return talv::sysfs::name_is_safe(node, size); }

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

// The refusals before any download, logged and recorded in the error state as the caller's unit
// and line (through the macros below). The image must be a regular file this process can read,
// named by a terminated path.
inline bool image_accepted(const char *file, const char *unit, int line) {
    if (image_is_readable_file(file)) return true;
    TLIBCErrSetEx(TLIBC_ERR_BAD_PARAMETER, unit, line);
    if (file != nullptr && strnlen(file, PATH_MAX) < PATH_MAX)
        talv::log_write(LOG_ERR, "%s:%d Image file is not a readable regular file: %s [0x%04X %s:%d]", unit, line, file,
                        TALV_ERR_TAIL_ARGS);
    else
        talv::log_write(LOG_ERR, "%s:%d Image file path is not terminated. [0x%04X %s:%d]", unit, line,
                        TALV_ERR_TAIL_ARGS);
    return false;
}

// An expander's device node must name one entry of /dev.
inline bool node_accepted(const EXPANDER_INFO *exp, const char *unit, int line) {
    if (node_name_is_plain(exp->devNode, sizeof exp->devNode)) return true;
    TLIBCErrSetEx(TLIBC_ERR_BAD_PARAMETER, unit, line);
    talv::log_write(LOG_ERR, "%s:%d Refused device node \"%.*s\" of %.*s. [0x%04X %s:%d]", unit, line,
                    static_cast<int>(sizeof exp->devNode), exp->devNode, static_cast<int>(sizeof exp->name), exp->name,
                    TALV_ERR_TAIL_ARGS);
    return false;
}

}  // namespace talv::device

#define TALV_IMAGE_ACCEPTED(file) ::talv::device::image_accepted((file), TALV_UNIT, __LINE__)
#define TALV_NODE_ACCEPTED(exp) ::talv::device::node_accepted((exp), TALV_UNIT, __LINE__)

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
