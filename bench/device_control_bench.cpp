// What the serial number cache saves: a read served from the cache file against a rebuild (one
// enumeration plus two device reads per unit, the module read through the reader program), and
// the power-off task, as the chain grows: a U15 head on host adapters with N dual-linked model-6
// expansion units.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "appliances.h"
#include "scratch_appliance.h"
#include "talvsas.h"
#include "talvsim.h"
#include "talvtest.h"

namespace {

// The dual-linked chain of `units` expansion units behind a U15 head.
struct Appliance : talvbench::ScratchAppliance {
    explicit Appliance(int units) : ScratchAppliance(talvtest::dual_link_chain(units)) {}
};

// The last unit of the chain, as a record of the validated list (owned by the list).
ENCLOSURE_INFO *last_unit(ENCLOSURE_LIST *list) {
    ENCLOSURE_INFO *last = nullptr;
    for (ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        if (n->info != nullptr && n->info->isInternal == 0) last = n->info;
    }
    return last;
}

void BM_SerialNumberFromCache(benchmark::State &state) {
    Appliance appliance(static_cast<int>(state.range(0)));
    ENCLOSURE_LIST *list = nullptr;
    int allValid = 1;
    if (TALVEnclosureEnumByValidLink(&list, &allValid) != 0 || last_unit(list) == nullptr) {
        state.SkipWithError("no chain");
        TALVEnclosureListFree(list);
        return;
    }
    TALVEnclosureSnCacheUpdate();
    char buf[64];
    for (auto _ : state) {
        if (TALVEnclosureGetModuleSNFromCache(last_unit(list), buf, sizeof buf) != 0)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buf);
    }
    TALVEnclosureListFree(list);
}

void BM_SerialNumberCacheRebuild(benchmark::State &state) {
    Appliance appliance(static_cast<int>(state.range(0)));
    for (auto _ : state) TALVEnclosureSnCacheUpdate();
    state.counters["units"] = static_cast<double>(state.range(0));
}

void BM_PowerOffTask(benchmark::State &state) {
    Appliance appliance(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (TALVEnclosurePowerOffTaskMarrowfen() != 0) state.SkipWithError("power-off task failed");
    }
    state.counters["units"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_SerialNumberFromCache)->RangeMultiplier(2)->Range(1, 16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerialNumberCacheRebuild)->RangeMultiplier(2)->Range(1, 16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowerOffTask)->RangeMultiplier(2)->Range(1, 16)->Unit(benchmark::kMillisecond);
