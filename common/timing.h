// timing.h - every wait of the system goes through here, scaled by TALVSAS_TIME_SCALE (a factor,
// default 1), so tests can run lock polls and retry pauses in milliseconds.
#pragma once

#include <cstdint>

namespace talv {

// The factor of TALVSAS_TIME_SCALE (secure_getenv at each call); 1 when unset or not a number >= 0.
double time_scale();
// `ms` multiplied by the factor, rounded to the nearest microsecond.
std::uint64_t scaled_us(std::uint64_t ms);
// Sleeps for the scaled duration (restarting after signals).
void sleep_ms(std::uint64_t ms);
// CLOCK_MONOTONIC in milliseconds.
std::uint64_t monotonic_ms();

}  // namespace talv
