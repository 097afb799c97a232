// The probe stands in front of flock(2) and nanosleep(2) in the test program and forwards every
// call to the kernel.
#include "flock_probe.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace locktest {
namespace {

std::string g_suffix;
std::function<void(int, bool)> g_after;
int g_attempts = 0;
std::vector<std::uint64_t> g_pauses;
bool g_watching = false;

bool watched(int fd) {
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    std::string path(target, static_cast<size_t>(n));
    return path.size() >= g_suffix.size() &&
           path.compare(path.size() - g_suffix.size(), g_suffix.size(), g_suffix) == 0;
}

}  // namespace

void watch(const std::string &suffix, std::function<void(int, bool)> after) {
    g_suffix = suffix;
    g_after = std::move(after);
    g_attempts = 0;
    g_pauses.clear();
    g_watching = true;
}

// The counts and pauses stay readable afterwards; the next watch() resets them.
void unwatch() {
    g_watching = false;
    g_after = {};
}

int attempts() { return g_attempts; }

std::vector<std::uint64_t> pauses() { return g_pauses; }

}  // namespace locktest

extern "C" int flock(int fd, int operation) {
    int ret = static_cast<int>(syscall(SYS_flock, fd, operation));
    // The link lookup and the callback can both change errno, and the caller needs the value the
    // kernel's flock left.
    int saved = errno;
    if (locktest::g_watching && (operation & LOCK_NB) != 0 && locktest::watched(fd)) {
        ++locktest::g_attempts;
        if (locktest::g_after) locktest::g_after(locktest::g_attempts, ret == 0);
    }
    errno = saved;
    return ret;
}

extern "C" int nanosleep(const struct timespec *req, struct timespec *rem) {
    if (locktest::g_watching && req != nullptr) {
        // Records the requested length before sleeping, rounded down: 0 s and 2,500,900 ns become
        // 2500.
        locktest::g_pauses.push_back(static_cast<std::uint64_t>(req->tv_sec) * 1000000u +
                                     static_cast<std::uint64_t>(req->tv_nsec) / 1000u);
    }
    return static_cast<int>(syscall(SYS_nanosleep, req, rem));
}
