#include "timing.h"

#include "log.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cmath>

namespace talv {

namespace {

// Whether `text` is a plain decimal number: digits, at most one point, digits after it; no sign,
// exponent, hexadecimal or blanks.
bool plain_decimal(const char *text) {
    bool digits = false;
    bool point = false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            digits = true;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

}  // namespace

double time_scale() {
    const char *env = secure_getenv("TALVSAS_TIME_SCALE");
    if (env == nullptr || *env == '\0') return 1.0;
    double f = -1;
    if (strlen(env) <= 32 && plain_decimal(env)) {
        char *end = nullptr;
        f = strtod(env, &end);
        if (*end != '\0' || !std::isfinite(f)) f = -1;
    }
    if (f < 0 || f > kMaxTimeScale) {
        // Every wait reads the factor, so each says why it waits as shipped.
        char shown[40];
        printable(env, shown, sizeof shown);
        TALV_ERR("%s:%d TALVSAS_TIME_SCALE=\"%s\" is not a decimal number from 0 to 1000; waits use 1", shown);
        return 1.0;
    }
    return f;
}

std::uint64_t scaled_us(std::uint64_t ms) {
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(ms) * 1000.0 * time_scale()));
}

void sleep_ms(std::uint64_t ms) {
    std::uint64_t us = scaled_us(ms);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(us / 1000000);
    ts.tv_nsec = static_cast<long>((us % 1000000) * 1000);
    // nanosleep writes the unslept time back into ts, so a wait cut short by a signal resumes with
    // the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::uint64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace talv
