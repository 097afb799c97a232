// The enclosure monitor on dual-linked chains of 16 and 64 units: events per second through it
// (every fan and supply of every unit failed or recovered at once: one refresh, its events read from the monitor's
// standard output), the time from a uevent to its event line, and the memory of a monitor after
// 10,000 events against one after 100. The monitor runs as the real program (build/bin/talvsas)
// with no quiet period (TALVSAS_TIME_SCALE=0) and no polls.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "appliances.h"
#include "feed.h"
#include "scratch_appliance.h"
#include "talvtest.h"

namespace {

// A running monitor whose standard output the benchmark reads line by line.
class MonitorProcess {
public:
    MonitorProcess() {
        int out[2];
        if (pipe(out) != 0) return;
        const std::string program = talvtest::program_path("talvsas");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(program.c_str(), program.c_str(), "monitor", "--interval", "86400", nullptr);
            _exit(127);
        }
        close(out[1]);
        fd_ = out[0];
    }
    ~MonitorProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    // Reads until `n` event lines came (or 60 s passed): how many did.
    int lines(int n) {
        int got = 0;
        char buf[65536];
        while (got < n) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) break;
            const ssize_t r = read(fd_, buf, sizeof buf);
            if (r <= 0) break;
            for (ssize_t i = 0; i < r; ++i) got += buf[i] == '\n' ? 1 : 0;
        }
        return got;
    }
    // Resident memory in KiB (VmRSS of /proc/PID/status).
    long rss_kib() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1;
    }
    bool up(const std::string &root) const {
        for (int i = 0; i < 6000; ++i) {
            if (access((root + "/run/talvsas/monitor.sock").c_str(), F_OK) == 0) return true;
            usleep(10000);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// The enclosure-services node of every expansion unit.
std::vector<std::string> unit_nodes(const talvsim::BuildResult &built) {
    std::vector<std::string> out;
    for (const auto &[label, nodes] : built.ses_nodes) {
        if (label.rfind("unit", 0) == 0 && !nodes.empty()) out.push_back(nodes.front());
    }
    return out;
}

// Every fan and supply of every unit failed or recovered: the number of events it raises.
int flip_all(const std::string &root, const std::vector<std::string> &nodes, bool failed) {
    int events = 0;
    for (const std::string &n : nodes) {
        std::ifstream in(root + "/dev/" + n);
        std::map<std::string, std::string> knobs;
        std::string line;
        int fans = 0, supplies = 0;
        while (std::getline(in, line)) {
            if (line.rfind("fan.count=", 0) == 0) fans = std::stoi(line.substr(10));
            if (line.rfind("power.count=", 0) == 0) supplies = std::stoi(line.substr(12));
        }
        for (int f = 1; f <= fans; ++f) knobs["fan." + std::to_string(f) + ".status"] = failed ? "0" : "1";
        for (int p = 1; p <= supplies; ++p) knobs["power." + std::to_string(p) + ".status"] = failed ? "0" : "1";
        talvsim::set_state(root, n, knobs);
        events += fans + supplies;
    }
    return events;
}

void BM_MonitorEventsPerSecond(benchmark::State &state) {
    const int units = static_cast<int>(state.range(0));
    talvbench::ScratchAppliance appliance(talvtest::dual_link_chain(units));
    setenv("TALVSAS_TIME_SCALE", "0", 1);
    const std::vector<std::string> nodes = unit_nodes(appliance.built());
    MonitorProcess monitor;
    if (!monitor.up(appliance.root())) {
        state.SkipWithError("the monitor did not come up");
        return;
    }
    bool failed = false;
    int64_t events = 0;
    for (auto _ : state) {
        failed = !failed;
        events += monitor.lines(flip_all(appliance.root(), nodes, failed));
    }
    state.SetItemsProcessed(events);
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

void BM_MonitorUeventToEventLine(benchmark::State &state) {
    const int units = static_cast<int>(state.range(0));
    talvbench::ScratchAppliance appliance(talvtest::dual_link_chain(units));
    setenv("TALVSAS_TIME_SCALE", "0", 1);
    const std::vector<std::string> nodes = unit_nodes(appliance.built());
    MonitorProcess monitor;
    if (nodes.empty() || !monitor.up(appliance.root())) {
        state.SkipWithError("the monitor did not come up");
        return;
    }
    bool failed = false;
    for (auto _ : state) {
        failed = !failed;
        const auto t0 = std::chrono::steady_clock::now();
        talvsim::set_state(appliance.root(), nodes.back(), {{"fan.1.status", failed ? "0" : "1"}});
        if (monitor.lines(1) != 1) {
            state.SkipWithError("no event line");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

// Memory after 100 events, then after 10,000 (the same monitor): the counters show both.
void BM_MonitorMemory(benchmark::State &state) {
    talvbench::ScratchAppliance appliance(talvtest::dual_link_chain(16));
    setenv("TALVSAS_TIME_SCALE", "0", 1);
    const std::vector<std::string> nodes = unit_nodes(appliance.built());
    long after100 = 0, after10000 = 0;
    for (auto _ : state) {
        MonitorProcess monitor;
        if (!monitor.up(appliance.root())) {
            state.SkipWithError("the monitor did not come up");
            return;
        }
        int events = 0;
        bool failed = false;
        while (events < 10000) {
            failed = !failed;
            events += monitor.lines(flip_all(appliance.root(), nodes, failed));
            if (after100 == 0 && events >= 100) after100 = monitor.rss_kib();
        }
        after10000 = monitor.rss_kib();
    }
    state.counters["rss_kib_after_100"] = static_cast<double>(after100);
    state.counters["rss_kib_after_10000"] = static_cast<double>(after10000);
}

}  // namespace

BENCHMARK(BM_MonitorEventsPerSecond)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MonitorUeventToEventLine)
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_MonitorMemory)->Unit(benchmark::kSecond)->Iterations(1);
