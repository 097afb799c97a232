// bench_runs.h - what the benchmarks share about a run: the chain lengths and repetitions asked
// for in the environment, programs run as a person runs them, and Google Benchmark's time units.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace talvbench {

// The chain lengths of this run: TALV_BENCH_UNITS ("4,16,64"), else `defaults`.
inline std::vector<int> chain_lengths(std::initializer_list<int> defaults) {
    std::vector<int> out;
    const char *env = getenv("TALV_BENCH_UNITS");
    if (env != nullptr && *env != '\0') {
        std::stringstream in(env);
        std::string item;
        while (std::getline(in, item, ',')) {
            const int n = atoi(item.c_str());
            if (n > 0) out.push_back(n);
        }
    }
    if (out.empty()) out.assign(defaults);
    return out;
}

// A fresh folder of the run under $TMPDIR (else /tmp): its path, or "" (reported) when none could
// be made.
inline std::string make_run_folder() {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/talvbench.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        perror("mkdtemp");
        return "";
    }
    return buf.data();
}

// The repetitions of each measurement: TALV_BENCH_REPETITIONS, else 5.
inline int repetitions() {
    const char *env = getenv("TALV_BENCH_REPETITIONS");
    const int n = env != nullptr ? atoi(env) : 0;
    return n > 0 ? n : 5;
}

// Runs a program with its output thrown away; its exit status, or -1.
inline int run_quietly(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Milliseconds in one `unit`.
inline double to_ms(benchmark::TimeUnit unit) {
    switch (unit) {
    case benchmark::kNanosecond:
        return 1e-6;
    case benchmark::kMicrosecond:
        return 1e-3;
    case benchmark::kMillisecond:
        return 1.0;
    case benchmark::kSecond:
        return 1e3;
    }
    return 1.0;
}

// The medians of a run's measurements, in ms, by benchmark name and chain length.
class Medians {
public:
    double &at(const std::string &name, int units) { return ms_[name][units]; }
    // The median, or -1 where nothing was measured.
    double value(const std::string &name, int units) const {
        auto f = ms_.find(name);
        if (f == ms_.end()) return -1;
        auto g = f->second.find(units);
        return g == f->second.end() ? -1 : g->second;
    }

private:
    std::map<std::string, std::map<int, double>> ms_;
};

}  // namespace talvbench
