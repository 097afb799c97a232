/*
 * Turns millisecond waits into sleeps scaled by a factor that is read from the environment at
 * every call, so a changed value applies from the next wait; the clock reading is not scaled.
 */
#include "timing.h"

#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>

namespace talv {

double time_scale() {
    const char *env = secure_getenv("TALVSAS_TIME_SCALE");
    if (env == nullptr || *env == '\0') return 1.0;
    char *end = nullptr;
    double f = strtod(env, &end);
    if (end == env || *end != '\0' || !std::isfinite(f) || f < 0) return 1.0;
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
