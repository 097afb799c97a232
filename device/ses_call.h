// ses_call.h - the shape of an enclosure-services call unit: an internal expander refused, the
// handler device found (TALVEnclosureHandlerSelect), one call of the enclosure-services library on
// it, each failure logged as the calling unit at the calling line.
//
//     if (TALV_SES_INTERNAL_REFUSED(pEnclosureInfo, "fans")) return -1;
//     return TALV_SES_CALL(pEnclosureInfo, TALVSESFanSpeedGet, speeds, count);
//
// logs "UNIT:LINE Internal expander shouldn't handle fans. [tail]", "UNIT:LINE
// TALVEnclosureHandlerSelect() failed. [tail]" or "UNIT:LINE TALVSESFanSpeedGet() failed. [tail]"
// (TALV_SES_CALL_PATH: "... failed. path:/dev/sgN[tail]"), the tail "[0x%04X %s:%d]" carrying the
// platform error state.
#pragma once

#include "device_node.h"
#include "errors.h"
#include "log.h"
#include "sysfs.h"
#include "talvsas.h"

namespace talv::device {

// True (after logging) when the enclosure is a head unit's internal one, which has no `what`.
inline bool internal_refused(const ENCLOSURE_INFO *rec, const char *what, const char *unit, int line) {
    if (rec->isInternal == 0) return false;
    talv::log_write(LOG_ERR, "%s:%d Internal expander shouldn't handle %s. [0x%04X %s:%d]", unit, line, what,
                    TALV_ERR_TAIL_ARGS);
    return true;
}

// The handler device of the enclosure into `path`; false after logging when there is none.
inline bool handler_found(const ENCLOSURE_INFO *rec, talv::sysfs::Path &path, const char *unit, int line) {
    if (handler_path(rec, path) == 0) return true;
    talv::log_write(LOG_ERR, "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", unit, line,
                    TALV_ERR_TAIL_ARGS);
    return false;
}

// `call(device path)` on the handler device: 0 when it returns 0 or more, else -1 after logging
// "`name`() failed." (with the device path when `withPath`).
template <typename Call>
int ses_call(const ENCLOSURE_INFO *rec, const char *name, bool withPath, Call &&call, const char *unit, int line) {
    talv::sysfs::Path path;
    if (!handler_found(rec, path, unit, line)) return -1;
    if (call(path.c_str()) >= 0) return 0;
    if (withPath)
        talv::log_write(LOG_ERR, "%s:%d %s() failed. path:%s[0x%04X %s:%d]", unit, line, name, path.c_str(),
                        TALV_ERR_TAIL_ARGS);
    else talv::log_write(LOG_ERR, "%s:%d %s() failed. [0x%04X %s:%d]", unit, line, name, TALV_ERR_TAIL_ARGS);
    return -1;
}

}  // namespace talv::device

#define TALV_SES_INTERNAL_REFUSED(rec, what) ::talv::device::internal_refused((rec), (what), TALV_UNIT, __LINE__)
#define TALV_SES_HANDLER(rec, path) ::talv::device::handler_found((rec), (path), TALV_UNIT, __LINE__)
#define TALV_SES_CALL(rec, call, ...)                                                                           \
    ::talv::device::ses_call((rec), #call, false,                                                               \
                             [&](const char *talv_dev_) { return call(talv_dev_ __VA_OPT__(, ) __VA_ARGS__); }, \
                             TALV_UNIT, __LINE__)
#define TALV_SES_CALL_PATH(rec, call, ...)                                                                      \
    ::talv::device::ses_call((rec), #call, true,                                                                \
                             [&](const char *talv_dev_) { return call(talv_dev_ __VA_OPT__(, ) __VA_ARGS__); }, \
                             TALV_UNIT, __LINE__)
