// process_probe.h - watches the waits and forks of this test program, also in its children.
//
// Pauses (nanosleep) are appended to a file as "<pid> <start us> <end us> <asked us>" lines, one
// write each, so that forked children report theirs too. A fork can be made to fail.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace probe {

struct Pause {
    pid_t pid;
    std::uint64_t start_us;  // CLOCK_MONOTONIC
    std::uint64_t end_us;
    std::uint64_t asked_us;
};

// Records every pause from now on into `file` (a host path), until unwatch_pauses().
void watch_pauses(const std::string &file);
void unwatch_pauses();
std::vector<Pause> pauses(const std::string &file);

// The `nth` fork from now on (from 1) fails with EAGAIN, as do later ones; 0 disarms.
void fail_fork(int nth);
// Forks attempted by this process since the last fail_fork().
int forks();

}  // namespace probe
