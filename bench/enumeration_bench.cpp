// How discovery, ordering, `talvsas list` and the disk lookups of the CLI (`disk all`, `disk DEV`
// of a disk present and of one pulled) grow with the length of the chain: a U15 head on host
// adapters with N dual-linked model-6 expansion units, every slot filled. `lsscsi -t` runs on the
// same trees in the same run, as the cost of a plain walk of the same sysfs tree.
//
// Each tree is built once per run into a temporary folder (removed at exit); for the disk lookups
// its list is published and its snapshot taken first, as the monitor keeps them, and the disk
// asked is in slot 5 of the last unit (pulled in a tree of its own). After the runs a summary
// prints the medians side by side: the ratios to `lsscsi -t`, and t(N)/t(4) of each measurement.
//
//   make bench                                        every chain length, 5 repetitions
//   TALV_BENCH_UNITS=4,16 TALV_BENCH_REPETITIONS=3 build/bin/bench_enumeration_bench
//   build/bin/bench_enumeration_bench --benchmark_filter=List
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "appliances.h"
#include "bench_runs.h"
#include "talvsas.h"
#include "talvsim.h"
#include "talvtest.h"

namespace {

constexpr const char *kLsscsi = "/usr/bin/lsscsi";

// The appliances of this run, each built on first use into one temporary folder.
class Trees {
public:
    ~Trees() {
        if (!base_.empty()) talvtest::remove_tree(base_);
    }

    // Root folder of the appliance with `units` expansion units; "" when it could not be built.
    // `pulled`: a tree of its own whose asked disk has been pulled.
    const std::string &root(int units, bool pulled = false) {
        const int key = units * 2 + (pulled ? 1 : 0);
        auto found = roots_.find(key);
        if (found != roots_.end()) return found->second;
        std::string &root = roots_[key];
        if (!make_base()) return root;
        std::string candidate = base_ + "/u" + std::to_string(units) + (pulled ? "p" : "");
        try {
            talvsim::BuildResult built = talvsim::build(talvtest::dual_link_chain(units), candidate);
            disks_[key] = built.disks.at("unit" + std::to_string(units - 1) + " slot 5").front();
            if (pulled) prepare(candidate, disks_[key]);
            root = candidate;
        } catch (const std::exception &e) {
            fprintf(stderr, "cannot build the appliance of %d units: %s\n", units, e.what());
        }
        return root;
    }

    // The disk asked in the tree of root(units, pulled).
    const std::string &disk(int units, bool pulled = false) { return disks_[units * 2 + (pulled ? 1 : 0)]; }

    // The list published and the snapshot taken, as the monitor keeps them; then the disk pulled.
    void prepare(const std::string &root, const std::string &disk) {
        setenv("TALVSAS_ROOT", root.c_str(), 1);
        setenv("TALVSAS_LOG", log_path().c_str(), 1);
        if (TALVEnclosureListCacheUpdate() != 0 || TALVEnclosureListShapShotUpdate() != 0)
            fprintf(stderr, "cannot publish the list of %s\n", root.c_str());
        if (!disk.empty()) talvsim::pull_disk(root, disk);
    }

    std::string log_path() const { return base_ + "/log"; }

private:
    bool make_base() {
        if (!base_.empty()) return true;
        base_ = talvbench::make_run_folder();
        if (base_.empty()) return false;
        return true;
    }

    std::string base_;
    std::map<int, std::string> roots_;
    std::map<int, std::string> disks_;
};

Trees &trees() {
    static Trees t;
    return t;
}

// The chain lengths whose tree (of present disks) has had its list published.
std::set<int> published_;

// Points the library of this process at the appliance; false (benchmark skipped) without one.
bool use_appliance(benchmark::State &state, int units, bool pulled = false) {
    const std::string &root = trees().root(units, pulled);
    if (root.empty()) {
        state.SkipWithError("appliance not built");
        return false;
    }
    setenv("TALVSAS_ROOT", root.c_str(), 1);
    setenv("TALVSAS_LOG", trees().log_path().c_str(), 1);
    return true;
}

void set_counters(benchmark::State &state) {
    state.counters["units"] = static_cast<double>(state.range(0));
    state.counters["disks"] = static_cast<double>(24 + 12 * state.range(0));
}

void BM_Enumerate(benchmark::State &state) {
    if (!use_appliance(state, static_cast<int>(state.range(0)))) return;
    for (auto _ : state) {
        ENCLOSURE_LIST *list = nullptr;
        if (TALVEnclosureListEnum(&list) != 0) state.SkipWithError("enumeration failed");
        benchmark::DoNotOptimize(list);
        TALVEnclosureListFree(list);
    }
    set_counters(state);
}

// The ordering alone: the enumeration before it is not timed.
void BM_Order(benchmark::State &state) {
    if (!use_appliance(state, static_cast<int>(state.range(0)))) return;
    for (auto _ : state) {
        state.PauseTiming();
        ENCLOSURE_LIST *list = nullptr;
        if (TALVEnclosureListEnum(&list) != 0) state.SkipWithError("enumeration failed");
        TALV_ENCLOSURE_LIST_SORT_FUNC sort = TALVEnclosureListSortFunctionGet(list);
        state.ResumeTiming();
        int allValid = 1;
        if (sort == nullptr || sort(&list, &allValid) != 0) state.SkipWithError("ordering failed");
        benchmark::DoNotOptimize(list);
        state.PauseTiming();
        TALVEnclosureListFree(list);
        state.ResumeTiming();
    }
    set_counters(state);
}

// Enumeration and ordering in one call, as most callers get the list.
void BM_EnumByValidLink(benchmark::State &state) {
    if (!use_appliance(state, static_cast<int>(state.range(0)))) return;
    for (auto _ : state) {
        ENCLOSURE_LIST *list = nullptr;
        int allValid = 1;
        if (TALVEnclosureEnumByValidLink(&list, &allValid) != 0) state.SkipWithError("ordering failed");
        benchmark::DoNotOptimize(list);
        TALVEnclosureListFree(list);
    }
    set_counters(state);
}

// `talvsas list` as a person runs it: a whole process, start-up included.
void BM_List(benchmark::State &state) {
    if (!use_appliance(state, static_cast<int>(state.range(0)))) return;
    const std::vector<std::string> args = {TALV_BINARY_DIR "/bin/talvsas", "--root", getenv("TALVSAS_ROOT"), "list"};
    for (auto _ : state) {
        if (talvbench::run_quietly(args) != 0) state.SkipWithError("talvsas list failed");
    }
    set_counters(state);
}

// A disk verb of the CLI as a person runs it, on the tree with its list published.
void run_disk_verb(benchmark::State &state, const std::string &what, bool pulled) {
    const int units = static_cast<int>(state.range(0));
    if (!use_appliance(state, units, pulled)) return;
    if (!pulled && !published_.count(units)) {
        trees().prepare(getenv("TALVSAS_ROOT"), "");
        published_.insert(units);
    }
    const std::string dev = what.empty() ? trees().disk(units, pulled) : what;
    const std::vector<std::string> args = {TALV_BINARY_DIR "/bin/talvsas", "--root", getenv("TALVSAS_ROOT"), "disk",
                                           dev};
    // A pulled disk of a chain without an ID mapping answers from the snapshot with exit 0.
    for (auto _ : state) {
        if (talvbench::run_quietly(args) != 0) state.SkipWithError(("talvsas disk " + dev + " failed").c_str());
    }
    set_counters(state);
}

void BM_DiskAll(benchmark::State &state) { run_disk_verb(state, "all", false); }
void BM_DiskDev(benchmark::State &state) { run_disk_verb(state, "", false); }
void BM_DiskDevPulled(benchmark::State &state) { run_disk_verb(state, "", true); }

// The plain walk: `lsscsi -t` over the same tree.
void BM_Lsscsi(benchmark::State &state) {
    if (access(kLsscsi, X_OK) != 0) {
        state.SkipWithError("lsscsi is not installed");
        return;
    }
    if (!use_appliance(state, static_cast<int>(state.range(0)))) return;
    const std::vector<std::string> args = {kLsscsi, std::string("--sysfsroot=") + getenv("TALVSAS_ROOT") + "/sys",
                                           "-t"};
    for (auto _ : state) {
        if (talvbench::run_quietly(args) != 0) state.SkipWithError("lsscsi failed");
    }
    set_counters(state);
}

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
            std::string name = r.run_name.function_name;
            int units = atoi(r.run_name.args.c_str());
            medians_.at(name, units) = r.GetAdjustedRealTime() * talvbench::to_ms(r.time_unit);
        }
    }

    // The disk verbs beside `lsscsi -t`.
    void print_disk_summary(const std::vector<int> &lengths) const {
        const char *names[] = {"BM_DiskAll", "BM_DiskDev", "BM_DiskDevPulled", "BM_Lsscsi"};
        printf("\nmedian real time, ms (t(N)/t(4) in brackets; ratios to lsscsi)\n");
        printf("%6s", "units");
        for (const char *n : names) printf(" %22s", n + 3);
        printf(" %10s %10s %10s\n", "all/ls", "dev/ls", "pulled/ls");
        for (int units : lengths) {
            printf("%6d", units);
            for (const char *n : names) {
                double t = value(n, units);
                double t4 = value(n, 4);
                char cell[64];
                if (t < 0) {
                    snprintf(cell, sizeof cell, "-");
                } else if (t4 > 0) {
                    snprintf(cell, sizeof cell, "%.2f [%.1f]", t, t / t4);
                } else {
                    snprintf(cell, sizeof cell, "%.2f", t);
                }
                printf(" %22s", cell);
            }
            const double lsscsi = value("BM_Lsscsi", units);
            for (const char *n : {"BM_DiskAll", "BM_DiskDev", "BM_DiskDevPulled"}) {
                double t = value(n, units);
                if (t > 0 && lsscsi > 0) {
                    printf(" %10.2f", t / lsscsi);
                } else {
                    printf(" %10s", "-");
                }
            }
            printf("\n");
        }
    }

    void print_summary(const std::vector<int> &lengths) const {
        const char *names[] = {"BM_Enumerate", "BM_Order", "BM_EnumByValidLink", "BM_List", "BM_Lsscsi"};
        printf("\nmedian real time, ms (t(N)/t(4) in brackets)\n");
        printf("%6s", "units");
        for (const char *n : names) printf(" %22s", n + 3);
        printf(" %12s\n", "list/lsscsi");
        for (int units : lengths) {
            printf("%6d", units);
            for (const char *n : names) {
                double t = value(n, units);
                double t4 = value(n, 4);
                char cell[64];
                if (t < 0) {
                    snprintf(cell, sizeof cell, "-");
                } else if (t4 > 0) {
                    snprintf(cell, sizeof cell, "%.2f [%.1f]", t, t / t4);
                } else {
                    snprintf(cell, sizeof cell, "%.2f", t);
                }
                printf(" %22s", cell);
            }
            double list = value("BM_List", units);
            double lsscsi = value("BM_Lsscsi", units);
            if (list >= 0 && lsscsi > 0) {
                printf(" %12.2f\n", list / lsscsi);
            } else {
                printf(" %12s\n", "-");
            }
        }
    }

private:
    double value(const std::string &name, int units) const { return medians_.value(name, units); }

    talvbench::Medians medians_;
};

}  // namespace

int main(int argc, char **argv) {
    const std::vector<int> lengths = talvbench::chain_lengths({1, 4, 16, 64, 128});
    const int reps = talvbench::repetitions();
    // Side by side: every measurement of one chain length before the next length.
    const std::pair<const char *, void (*)(benchmark::State &)> kinds[] = {{"BM_Enumerate", BM_Enumerate},
                                                                           {"BM_Order", BM_Order},
                                                                           {"BM_EnumByValidLink", BM_EnumByValidLink},
                                                                           {"BM_List", BM_List},
                                                                           {"BM_DiskAll", BM_DiskAll},
                                                                           {"BM_DiskDev", BM_DiskDev},
                                                                           {"BM_DiskDevPulled", BM_DiskDevPulled},
                                                                           {"BM_Lsscsi", BM_Lsscsi}};
    for (int units : lengths) {
        for (const auto &[name, fn] : kinds) {
            benchmark::RegisterBenchmark(name, fn)
                ->Arg(units)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.05)
                ->Repetitions(reps)
                ->ReportAggregatesOnly(true);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary(lengths);
    reporter.print_disk_summary(lengths);
    benchmark::Shutdown();
    return 0;
}
