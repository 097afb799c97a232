// errors.h - how the library fails: the platform error state, the error tail of log lines, the
// bad-parameter check and log-and-return. The one header of common/ that needs the platform's.
#pragma once

#include "log.h"
#include "talvcore.h"

// Arguments of the platform error tail "[0x%04X %s:%d]".
#define TALV_ERR_TAIL_ARGS TLIBCErrGet(), TLIBCErrorGetFile(), TLIBCErrorGetLine()

// Records an error code in the platform error state, naming this unit and line.
#define TALV_SET_ERR(code) TLIBCErrSetEx((code), TALV_UNIT, __LINE__)

// The argument check of an exported function: when `cond` holds, record the bad-parameter error
// (0x0D00) and return `ret`.
//     TALV_BAD_PARAM_IF(pList == nullptr || pCount == nullptr, -1);
#define TALV_BAD_PARAM_IF(cond, ret)               \
    do {                                           \
        if (cond) {                                \
            TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER); \
            return ret;                            \
        }                                          \
    } while (0)

// Logs one line at LOG_ERR and returns `ret`.
//     TALV_ERR_RETURN(-1, "%s:%d Failed to get model spec of %d", id);
#define TALV_ERR_RETURN(ret, fmt, ...)            \
    do {                                          \
        TALV_ERR(fmt __VA_OPT__(, ) __VA_ARGS__); \
        return ret;                               \
    } while (0)

// Logs one line at LOG_ERR when `cond` holds and returns `ret`.
//     TALV_ERR_RETURN_IF(rec == nullptr, -1, "%s:%d Error parameter.");
#define TALV_ERR_RETURN_IF(cond, ret, fmt, ...)       \
    do {                                              \
        if (cond) {                                   \
            TALV_ERR(fmt __VA_OPT__(, ) __VA_ARGS__); \
            return ret;                               \
        }                                             \
    } while (0)
