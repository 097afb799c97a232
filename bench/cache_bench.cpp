// What the list cache saves: reading the published chain back (one file read and one conversion)
// against discovering and ordering it afresh, and the cost of publishing, as the chain grows (a
// U15 head on host adapters with N dual-linked model-6 units, every slot filled).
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

void BM_CacheGet(benchmark::State &state) {
    Appliance appliance(static_cast<int>(state.range(0)));
    if (TALVEnclosureListCacheUpdate() != 0) state.SkipWithError("publication failed");
    for (auto _ : state) {
        ENCLOSURE_LIST *list = nullptr;
        if (TALVEnclosureListCacheGet(&list) != 0 || list == nullptr || list->isSerialized != 1) {
            state.SkipWithError("cache read failed");
        }
        benchmark::DoNotOptimize(list);
        TALVEnclosureListCacheFree(list);
    }
}

void BM_EnumByValidLinkInstead(benchmark::State &state) {
    Appliance appliance(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ENCLOSURE_LIST *list = nullptr;
        int valid = 0;
        if (TALVEnclosureEnumByValidLink(&list, &valid) != 0) state.SkipWithError("enumeration failed");
        benchmark::DoNotOptimize(list);
        TALVEnclosureListFree(list);
    }
}

void BM_CacheUpdate(benchmark::State &state) {
    Appliance appliance(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (TALVEnclosureListCacheUpdate() != 0) state.SkipWithError("publication failed");
    }
}

BENCHMARK(BM_CacheGet)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnumByValidLinkInstead)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheUpdate)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
