// timing.h - every wait of the system goes through here, scaled by TALVSAS_TIME_SCALE (a factor,
// default 1), so tests can run lock polls and retry pauses in milliseconds.
#pragma once

#include <cstdint>

namespace talv {

// The largest factor accepted.
inline constexpr double kMaxTimeScale = 1000.0;
// The factor of TALVSAS_TIME_SCALE (secure_getenv at each call): a plain decimal number from 0 to
// kMaxTimeScale; unset or empty means 1, anything else 1 with a log line.
double time_scale();
// `ms` multiplied by the factor, rounded to the nearest microsecond.
std::uint64_t scaled_us(std::uint64_t ms);
// Sleeps for the scaled duration (restarting after signals).
void sleep_ms(std::uint64_t ms);
// CLOCK_MONOTONIC in milliseconds.
std::uint64_t monotonic_ms();

}  // namespace talv
