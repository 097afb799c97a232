// The probe in front of nanosleep(2): the library's timing helper sleeps through it.
#include "sleep_probe.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace sleeptest {
namespace {
// Stands in for nanosleep in the whole program and, while watching is on, records each requested
// pause and runs the callback. These globals connect watch() and unwatch() with the probe.
std::function<void(int)> g_after;
std::vector<std::uint64_t> g_pauses;
bool g_watching = false;
}  // namespace

void watch(std::function<void(int)> after) {
    g_after = std::move(after);
    g_pauses.clear();
    g_watching = true;
}

void unwatch() {
    g_watching = false;
    g_after = {};
}

std::vector<std::uint64_t> pauses() { return g_pauses; }

}  // namespace sleeptest

extern "C" int nanosleep(const struct timespec *req, struct timespec *rem) {
    // Calling nanosleep by name here would enter this function again, hence the raw system call.
    int rc = static_cast<int>(syscall(SYS_nanosleep, req, rem));
    if (sleeptest::g_watching && req != nullptr) {
        // Nanoseconds are cut to whole microseconds: 1 s and 2500 ns are recorded as 1000002.
        sleeptest::g_pauses.push_back(static_cast<std::uint64_t>(req->tv_sec) * 1000000u +
                                      static_cast<std::uint64_t>(req->tv_nsec) / 1000u);
        if (sleeptest::g_after) sleeptest::g_after(static_cast<int>(sleeptest::g_pauses.size()));
    }
    return rc;
}
