#include "process_probe.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

int g_pause_fd = -1;
int g_fail_fork_at = 0;
int g_forks = 0;

std::uint64_t now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

template <typename F>
F next_definition(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace probe {

void watch_pauses(const std::string &file) {
    unwatch_pauses();
    g_pause_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0644);
}

void unwatch_pauses() {
    if (g_pause_fd >= 0) ::close(g_pause_fd);
    g_pause_fd = -1;
}

std::vector<Pause> pauses(const std::string &file) {
    std::vector<Pause> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Pause p{};
        long pid = 0;
        if (fields >> pid >> p.start_us >> p.end_us >> p.asked_us) {
            p.pid = static_cast<pid_t>(pid);
            out.push_back(p);
        }
    }
    return out;
}

void fail_fork(int nth) {
    g_fail_fork_at = nth;
    g_forks = 0;
}

int forks() { return g_forks; }

}  // namespace probe

extern "C" int nanosleep(const struct timespec *req, struct timespec *rem) {
    static auto real = next_definition<int (*)(const struct timespec *, struct timespec *)>("nanosleep");
    std::uint64_t start = now_us();
    int rc = real(req, rem);
    if (g_pause_fd >= 0 && req != nullptr) {
        std::uint64_t asked =
            static_cast<std::uint64_t>(req->tv_sec) * 1000000u + static_cast<std::uint64_t>(req->tv_nsec) / 1000u;
        char line[96];
        int n = snprintf(line, sizeof line, "%ld %llu %llu %llu\n", static_cast<long>(getpid()),
                         static_cast<unsigned long long>(start), static_cast<unsigned long long>(now_us()),
                         static_cast<unsigned long long>(asked));
        if (n > 0) (void)!::write(g_pause_fd, line, static_cast<size_t>(n));
    }
    return rc;
}

extern "C" pid_t fork(void) {
    static auto real = next_definition<pid_t (*)(void)>("fork");
    ++g_forks;
    if (g_fail_fork_at > 0 && g_forks >= g_fail_fork_at) {
        errno = EAGAIN;
        return -1;
    }
    return real();
}
