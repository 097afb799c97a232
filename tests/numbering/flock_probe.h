// Watches the non-blocking flock attempts this process makes on one lock file, so that a test can
// count the polls of a lock acquisition and act between two of them, and the pauses it makes
// between the polls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace locktest {

// From now on, every non-blocking flock on a descriptor of a file whose path ends in `suffix` is
// counted; `after(attempt, succeeded)` runs after each one.
void watch(const std::string &suffix, std::function<void(int, bool)> after = {});
void unwatch();
int attempts();
// The pauses (nanosleep) this process asked for while watching, in microseconds each.
std::vector<std::uint64_t> pauses();

}  // namespace locktest
