// How discovery and ordering grow with the length of the chain: a U15 head on host adapters
// with N dual-linked model-6 expansion units, every slot filled.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "talvsas.h"
#include "talvsim.h"
#include "talvtest.h"

namespace {

// Builds the appliance once per chain length, in its own folder; removed at exit.
class Appliance {
public:
    explicit Appliance(int units) {
        char templ[] = "/tmp/talvbench.XXXXXX";
        base_ = mkdtemp(templ);
        root_ = base_ + "/root";
        talvsim::Topology t = talvsim::load_topology_file(std::string(TALV_SOURCE_DIR) + "/examples/u15-dual-link.json");
        t.enclosures.resize(1);  // keep the head
        t.cables.clear();
        t.appliance.enclosure_max = 256;
        std::string prev;
        for (int i = 0; i < units; ++i) {
            std::string name = "unit" + std::to_string(i);
            t.add_enclosure(name, 6).all_disks();
            if (prev.empty()) {
                t.cable("hba4 port 1", name + " port 1");
            } else {
                t.cable(prev + " port 3", name + " port 1");
                t.cable(prev + " port 4", name + " port 2");
            }
            prev = name;
        }
        talvsim::build(t, root_);
        setenv("TALVSAS_ROOT", root_.c_str(), 1);
        setenv("TALVSAS_LOG", (base_ + "/log").c_str(), 1);
    }
    ~Appliance() { talvtest::remove_tree(base_); }

private:
    std::string base_;
    std::string root_;
};

void BM_ListEnum(benchmark::State &state) {
    Appliance appliance(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ENCLOSURE_LIST *list = nullptr;
        if (TALVEnclosureListEnum(&list) != 0) state.SkipWithError("enumeration failed");
        benchmark::DoNotOptimize(list);
        TALVEnclosureListFree(list);
    }
    state.counters["disks"] = static_cast<double>(24 + 12 * state.range(0));
}

void BM_EnumByValidLink(benchmark::State &state) {
    Appliance appliance(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ENCLOSURE_LIST *list = nullptr;
        int allValid = 1;
        if (TALVEnclosureEnumByValidLink(&list, &allValid) != 0) state.SkipWithError("ordering failed");
        benchmark::DoNotOptimize(list);
        TALVEnclosureListFree(list);
    }
    state.counters["disks"] = static_cast<double>(24 + 12 * state.range(0));
}

}  // namespace

BENCHMARK(BM_ListEnum)->RangeMultiplier(2)->Range(1, 16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumByValidLink)->RangeMultiplier(2)->Range(1, 16)->Unit(benchmark::kMillisecond);
