// log.h - the one logging function: syslog with a "unit:line " head, mirrored to stderr or a file
// as TALVSAS_LOG says ("stderr", or an absolute file path that gets "<priority> <line>" lines).
#pragma once

#include <stddef.h>
#include <syslog.h>

#include "unit.h"

namespace talv {

// Formats `fmt` and emits one line at `priority`.
void log_write(int priority, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Copies `text` into `out` (`size` bytes, NUL-terminated, cut when full) with control characters
// shown escaped ("\x1b") and backslashes doubled, for lines that quote outside input.
void printable(const char *text, char *out, size_t size);

}  // namespace talv

// TALV_LOG(LOG_ERR, "%s:%d Bad paramter") - the format starts with "%s:%d "; unit and line are
// supplied here, the remaining arguments follow.
#define TALV_LOG(priority, fmt, ...) ::talv::log_write((priority), fmt, TALV_UNIT, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define TALV_ERR(fmt, ...) TALV_LOG(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
