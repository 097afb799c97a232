// What the verbs of `talvsas` cost beside `talvsas list` and `lsscsi -t` as the chain grows, each
// run as a person runs it (a whole process, start-up included, TALVSAS_TIME_SCALE=0): `sn` (from
// a filled cache), `sn --refresh`, `status UNIQUE` (the last unit of the chain), `metrics`,
// `topology`, `boot`, `ids update`, and `talvsas-sim build` of the same appliance. The trees are
// a U15 head on host adapters with N dual-linked model-6 expansion units, every slot filled,
// built once per length into a temporary folder (removed at exit); `lsscsi` reads them through an
// absolute --sysfsroot (a relative one makes it fail quietly and look cheaper).
//
// The repetitions of all measurements are interleaved in random order, so that a change in the
// machine's load falls on every command alike. After the runs a summary prints the medians with
// t(N)/t(4), and each verb's ratio to `list` (and `list`'s to `lsscsi -t`) beside its goal.
//
//   make bench                                                       every length, 5 repetitions
//   TALV_BENCH_UNITS=4,16 TALV_BENCH_REPETITIONS=3 build/bin/bench_verbs_bench
//   build/bin/bench_verbs_bench --benchmark_filter='List|Sn/'
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "appliances.h"
#include "bench_runs.h"
#include "talvsim.h"
#include "talvtest.h"

namespace {

constexpr const char *kLsscsi = "/usr/bin/lsscsi";
const std::string kTalvsas = TALV_BINARY_DIR "/bin/talvsas";
const std::string kSim = TALV_BINARY_DIR "/bin/talvsas-sim";

// The topology file of the chain of `units`, as dual_link_chain lays it out in memory: the head
// and adapters of the dual-link example, then model-6 units with every slot filled.
std::string chain_topology(int units) {
    std::ifstream in(talvtest::example_path("u15-dual-link.json"));
    nlohmann::ordered_json t = nlohmann::ordered_json::parse(in, nullptr, false);
    if (!t.is_object()) return "";
    t.erase("comment");
    t["appliance"]["enclosure_max"] = 256;
    nlohmann::ordered_json head = t["enclosures"][0];
    t["enclosures"] = nlohmann::ordered_json::array({head});
    t["cables"] = nlohmann::ordered_json::array();
    std::string prev;
    for (int i = 0; i < units; ++i) {
        const std::string name = "unit" + std::to_string(i);
        t["enclosures"].push_back({{"name", name}, {"model", 6}, {"disks", "all"}});
        if (prev.empty()) {
            t["cables"].push_back({{"from", "hba4 port 1"}, {"to", name + " port 1"}});
        } else {
            t["cables"].push_back({{"from", prev + " port 3"}, {"to", name + " port 1"}});
            t["cables"].push_back({{"from", prev + " port 4"}, {"to", name + " port 2"}});
        }
        prev = name;
    }
    return t.dump(2) + "\n";
}

// One appliance of the run.
struct Tree {
    std::string root;      // "" when it could not be built
    std::string topology;  // its topology file
    std::string last;      // the unique of the last unit of the chain, as `status` takes it
};

// The appliances of this run, each built on first use into one temporary folder.
class Trees {
public:
    ~Trees() {
        if (!base_.empty()) talvtest::remove_tree(base_);
    }

    const Tree &tree(int units) {
        auto found = trees_.find(units);
        if (found != trees_.end()) return found->second;
        Tree &t = trees_[units];
        if (!make_base()) return t;
        const std::string name = base_ + "/u" + std::to_string(units);
        t.topology = name + ".json";
        std::ofstream(t.topology) << chain_topology(units);
        try {
            talvsim::BuildResult r = talvsim::build(talvsim::load_topology_file(t.topology), name);
            char hex[32];
            snprintf(hex, sizeof hex, "%016llx",
                     static_cast<unsigned long long>(r.addresses.at("unit" + std::to_string(units - 1) + ".1")));
            t.last = hex;
            t.root = name;
        } catch (const std::exception &e) {
            fprintf(stderr, "cannot build the appliance of %d units: %s\n", units, e.what());
            return t;
        }
        // The state a running appliance has: IDs shown and mapped, the list and serial numbers cached.
        for (const std::vector<std::string> &verb : {std::vector<std::string>{"boot"}, {"sn"}}) {
            std::vector<std::string> args = {kTalvsas, "--root", t.root};
            args.insert(args.end(), verb.begin(), verb.end());
            if (talvbench::run_quietly(args) != 0)
                fprintf(stderr, "%d units: talvsas %s failed\n", units, verb[0].c_str());
        }
        return t;
    }

    // A folder of the run for scratch builds.
    std::string scratch() { return make_base() ? base_ + "/scratch" : ""; }

private:
    bool make_base() {
        if (!base_.empty()) return true;
        base_ = talvbench::make_run_folder();
        if (base_.empty()) return false;
        setenv("TALVSAS_LOG", (base_ + "/log").c_str(), 1);
        setenv("TALVSAS_TIME_SCALE", "0", 1);
        return true;
    }

    std::string base_;
    std::map<int, Tree> trees_;
};

Trees &trees() {
    static Trees t;
    return t;
}

void set_counters(benchmark::State &state) {
    state.counters["units"] = static_cast<double>(state.range(0));
    state.counters["disks"] = static_cast<double>(24 + 12 * state.range(0));
}

// A whole-process run of `args` per iteration; its exit status must be 0.
void run_each(benchmark::State &state, const std::vector<std::string> &args) {
    for (auto _ : state) {
        if (talvbench::run_quietly(args) != 0) {
            state.SkipWithError((args[0] + " " + (args.size() > 3 ? args[3] : "") + " failed").c_str());
            break;
        }
    }
    set_counters(state);
}

// A verb of talvsas on the tree of the benchmark's length.
void verb(benchmark::State &state, const std::vector<std::string> &words) {
    const Tree &t = trees().tree(static_cast<int>(state.range(0)));
    if (t.root.empty()) {
        state.SkipWithError("appliance not built");
        return;
    }
    std::vector<std::string> args = {kTalvsas, "--root", t.root};
    for (const std::string &w : words) args.push_back(w == "LAST" ? t.last : w);
    run_each(state, args);
}

void BM_Lsscsi(benchmark::State &state) {
    const Tree &t = trees().tree(static_cast<int>(state.range(0)));
    if (access(kLsscsi, X_OK) != 0 || t.root.empty()) {
        state.SkipWithError(t.root.empty() ? "appliance not built" : "lsscsi is not installed");
        return;
    }
    run_each(state, {kLsscsi, "--sysfsroot=" + t.root + "/sys", "-t"});
}
void BM_List(benchmark::State &state) { verb(state, {"list"}); }
void BM_Sn(benchmark::State &state) { verb(state, {"sn"}); }
void BM_SnRefresh(benchmark::State &state) { verb(state, {"sn", "--refresh"}); }
void BM_Status(benchmark::State &state) { verb(state, {"status", "LAST"}); }
void BM_Metrics(benchmark::State &state) { verb(state, {"metrics"}); }
void BM_Topology(benchmark::State &state) { verb(state, {"topology"}); }
void BM_Boot(benchmark::State &state) { verb(state, {"boot"}); }
void BM_IdsUpdate(benchmark::State &state) { verb(state, {"ids", "update"}); }

// `talvsas-sim build` of the same appliance into a fresh folder (its removal is not timed).
void BM_SimBuild(benchmark::State &state) {
    const Tree &t = trees().tree(static_cast<int>(state.range(0)));
    const std::string scratch = trees().scratch();
    if (t.root.empty() || scratch.empty()) {
        state.SkipWithError("appliance not built");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        talvtest::remove_tree(scratch);
        state.ResumeTiming();
        if (talvbench::run_quietly({kSim, "build", t.topology, scratch}) != 0) {
            state.SkipWithError("talvsas-sim build failed");
            break;
        }
    }
    talvtest::remove_tree(scratch);  // after the timed loop
    set_counters(state);
}

struct Kind {
    const char *name;
    void (*fn)(benchmark::State &);
    const char *label;    // in the summary
    const char *against;  // the reference of its ratio ("" none)
    double goal;          // the most that ratio may be (0: no goal)
};
const Kind kKinds[] = {
    {"BM_Lsscsi", BM_Lsscsi, "lsscsi -t", "", 0},
    {"BM_List", BM_List, "list", "BM_Lsscsi", 0},
    {"BM_Sn", BM_Sn, "sn", "BM_List", 1.1},
    {"BM_SnRefresh", BM_SnRefresh, "sn --refresh", "BM_List", 0},
    {"BM_Status", BM_Status, "status UNIQUE", "BM_List", 1.1},
    {"BM_Metrics", BM_Metrics, "metrics", "BM_List", 1.1},
    {"BM_Topology", BM_Topology, "topology", "BM_List", 1.5},
    {"BM_Boot", BM_Boot, "boot", "BM_List", 1.5},
    {"BM_IdsUpdate", BM_IdsUpdate, "ids update", "BM_List", 0},
    {"BM_SimBuild", BM_SimBuild, "talvsas-sim build", "BM_List", 0},
};

// Keeps the console output and remembers the median real time (ms) of every benchmark and length.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (!median && !(r.run_type == Run::RT_Iteration && r.repetitions <= 1)) continue;
            medians_.at(r.run_name.function_name, atoi(r.run_name.args.c_str())) =
                r.GetAdjustedRealTime() * talvbench::to_ms(r.time_unit);
        }
    }

    void print_summary(const std::vector<int> &lengths) const {
        printf("\nmedian real time of a whole run, ms [t(N)/t(4)]\n%-20s", "command");
        for (int units : lengths) printf(" %18d", units);
        printf("\n");
        for (const Kind &k : kKinds) {
            printf("%-20s", k.label);
            for (int units : lengths) {
                const double t = value(k.name, units);
                const double t4 = value(k.name, 4);
                char cell[64] = "-";
                if (t >= 0 && t4 > 0) {
                    snprintf(cell, sizeof cell, "%.1f [%.1f]", t, t / t4);
                } else if (t >= 0) {
                    snprintf(cell, sizeof cell, "%.1f", t);
                }
                printf(" %18s", cell);
            }
            printf("\n");
        }
        printf("\nratio to the reference (list; for list, lsscsi -t) and the goal\n%-20s", "command");
        for (int units : lengths) printf(" %8d", units);
        printf("   goal\n");
        for (const Kind &k : kKinds) {
            if (k.against[0] == '\0') continue;
            printf("%-20s", k.label);
            bool met = true;
            bool any = false;
            for (int units : lengths) {
                const double t = value(k.name, units);
                const double ref = value(k.against, units);
                if (t < 0 || ref <= 0) {
                    printf(" %8s", "-");
                    continue;
                }
                any = true;
                met = met && (k.goal == 0 || t / ref <= k.goal);
                printf(" %8.2f", t / ref);
            }
            if (k.goal > 0) {
                printf("   <= %.1f: %s", k.goal, any ? (met ? "met" : "NOT met") : "-");
            }
            printf("\n");
        }
    }

private:
    double value(const std::string &name, int units) const { return medians_.value(name, units); }

    talvbench::Medians medians_;
};

}  // namespace

int main(int argc, char **argv) {
    const std::vector<int> lengths = talvbench::chain_lengths({4, 16, 64, 128});
    const int reps = talvbench::repetitions();
    for (int units : lengths) {
        for (const Kind &k : kKinds) {
            benchmark::RegisterBenchmark(k.name, k.fn)
                ->Arg(units)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1)
                ->Repetitions(reps)
                ->ReportAggregatesOnly(true);
        }
    }
    // Repetitions interleaved in random order unless the command line says otherwise.
    std::vector<char *> args(argv, argv + argc);
    bool interleaving = false;
    for (int i = 1; i < argc; ++i) {
        interleaving = interleaving || strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    }
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleaving) args.push_back(interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary(lengths);
    benchmark::Shutdown();
    return 0;
}
