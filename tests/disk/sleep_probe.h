// sleep_probe.h - the pauses the library asks for in this test program, counted and acted on: the
// probe stands in front of nanosleep(2) and forwards every call to the kernel.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sleeptest {

// From now on every pause is recorded; `after(n)` runs after the n-th (from 1).
void watch(std::function<void(int)> after = {});
void unwatch();
// The pauses recorded since watch(), in microseconds each.
std::vector<std::uint64_t> pauses();

}  // namespace sleeptest
