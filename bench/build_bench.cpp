// What building a virtual appliance costs as the chain grows: a U15 head on host adapters with N
// dual-linked model-6 expansion units, every slot filled, laid out by talvsas-sim's builder into a
// fresh folder each time (in memory, then written through open folders). The cost follows the
// size of the tree (entries), so t(N)/t(16) stays near N/16; 148 units is the deepest chain whose
// sysfs paths and relative class links stay below PATH_MAX, and one unit more is refused.
//
//   build/bin/bench_build_bench                          16, 64, 128, 148 units
//   TALV_BENCH_UNITS=16,148 build/bin/bench_build_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "appliances.h"
#include "bench_runs.h"
#include "talvsim.h"
#include "talvtest.h"

namespace {

void BM_Build(benchmark::State &state) {
    const int units = static_cast<int>(state.range(0));
    talvsim::Topology t = talvtest::dual_link_chain(units);
    char templ[] = "/tmp/talvbench.XXXXXX";
    std::string base = mkdtemp(templ);
    size_t disks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        talvtest::remove_tree(base + "/root");
        state.ResumeTiming();
        try {
            disks = talvsim::build(t, base + "/root").disks.size();
        } catch (const talvsim::Error &e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    talvtest::remove_tree(base);
    state.counters["units"] = units;
    state.counters["disks"] = static_cast<double>(disks);
}

void register_all() {
    for (int n : talvbench::chain_lengths({16, 64, 128, 148})) {
        benchmark::RegisterBenchmark("BM_Build", BM_Build)->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
