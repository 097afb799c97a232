// adversary.h - another user of the machine: a forked child that gives up root for an
// unprivileged user before it does anything, and commands run under a time bound.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../numbering/forked.h"
#include "talvtest.h"

namespace adversary {

// The unprivileged user and group (nobody, nogroup).
inline constexpr uid_t kUser = 65534;
inline constexpr gid_t kGroup = 65534;

// Gives up root for kUser in this (child) process; false when that fails.
inline bool become_user() {
    return setgroups(0, nullptr) == 0 && setresgid(kGroup, kGroup, kGroup) == 0 &&
           setresuid(kUser, kUser, kUser) == 0 && geteuid() == kUser;
}

// The bound every command of the system must end within, whatever another user does: far above
// the scaled waits of the tests, far below "for ever".
inline constexpr int kBoundSeconds = 60;

// Runs the talvsas tool on `root` under the bound; status 124 when it had to be stopped.
inline talvtest::ProgramResult run_bounded(const std::string &root, const std::vector<std::string> &args) {
    std::vector<std::string> all = {"--kill-after=5", std::to_string(kBoundSeconds), talvtest::program_path("talvsas"),
                                    "--root", root};
    all.insert(all.end(), args.begin(), args.end());
    return talvtest::run_program("/usr/bin/timeout", all);
}

// Runs `body` in a child process: its exit status, or -2 when it had to be killed after `seconds`
// (it hung), -1 when it did not exit normally.
inline int run_within(int seconds, const std::function<int()> &body) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(body());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace adversary
