// stand_in_errors.h - how the enclosure-services and disk-map stand-ins fail: the error code in the
// platform error state, recorded as the calling unit and line, and -1.
#pragma once

#include <errno.h>

#include "errors.h"
#include "state_file.h"

namespace talv::state {

inline int fail(int code, const char *unit, int line) {
    TLIBCErrSetEx(code, unit, line);
    return -1;
}

// A failed system call (its errno): out of memory, or a device that does not answer.
inline int fail_errno(int err, const char *unit, int line) {
    return fail(err == ENOMEM ? TLIBC_ERR_OUT_OF_MEMORY : kDeviceError, unit, line);
}

}  // namespace talv::state

#define TALV_STAND_IN_BAD_PARAM() ::talv::state::fail(TLIBC_ERR_BAD_PARAMETER, TALV_UNIT, __LINE__)
#define TALV_STAND_IN_DEVICE_ERROR() ::talv::state::fail(::talv::state::kDeviceError, TALV_UNIT, __LINE__)
#define TALV_STAND_IN_ERRNO_ERROR() ::talv::state::fail_errno(errno, TALV_UNIT, __LINE__)
