// What answering "which enclosure holds this disk" costs as the chain grows: a U15 head on host
// adapters with N dual-linked model-6 expansion units, the disk asked in the last unit. Live (sysfs,
// catalogues, the ID mapping), from the snapshot once the disk has been pulled, and the priority of
// a native path on a multipath appliance with N units behind both adapters.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "scratch_appliance.h"
#include "talvsas.h"
#include "talvsim.h"
#include "talvtest.h"

namespace {

// N units behind the head: dual-linked to each other behind one adapter, or on a multipath
// appliance behind both adapters.
talvsim::Topology chain(int units, bool multipath) {
    talvsim::Topology t = talvsim::load_topology_file(std::string(TALV_SOURCE_DIR) + "/examples/" +
                                                      (multipath ? "u08-multipath.json" : "u15-dual-link.json"));
    t.enclosures.resize(1);  // keep the head
    t.cables.clear();
    t.appliance.enclosure_max = 256;
    std::string prev;
    for (int i = 0; i < units; ++i) {
        std::string name = "unit" + std::to_string(i);
        t.add_enclosure(name, multipath ? 2 : 6).all_disks();
        if (prev.empty()) {
            t.cable(multipath ? "hba1 port 1" : "hba4 port 1", name + " port 1");
            if (multipath) t.cable("hba2 port 1", name + " port 2");
        } else {
            t.cable(prev + " port 3", name + " port 1");
            t.cable(prev + " port 4", name + " port 2");
        }
        prev = name;
    }
    return t;
}

// Built once per chain length, in its own folder; removed at exit.
class Appliance : public talvbench::ScratchAppliance {
public:
    Appliance(int units, bool multipath)
        : ScratchAppliance(chain(units, multipath)), last_("unit" + std::to_string(units - 1)) {}
    // The block device names of a slot of the last unit.
    const std::vector<std::string> &disk(int slot) const {
        return built().disks.at(last_ + " slot " + std::to_string(slot));
    }

private:
    std::string last_;
};

void BM_EnclosureByDevLive(benchmark::State &state) {
    Appliance appliance(static_cast<int>(state.range(0)), false);
    if (TALVEnclosureIdMappingUpdate() != 0) {
        state.SkipWithError("no mapping");
        return;
    }
    const std::string dev = "/dev/" + appliance.disk(5).front();
    char buf[64];
    for (auto _ : state) {
        if (TALVEnclosureGetByDev(dev.c_str(), buf, sizeof buf) != 0) state.SkipWithError("lookup failed");
        benchmark::DoNotOptimize(buf);
    }
}

void BM_EnclosureByDevFromSnapshot(benchmark::State &state) {
    Appliance appliance(static_cast<int>(state.range(0)), false);
    if (TALVEnclosureIdMappingUpdate() != 0 || TALVEnclosureListShapShotUpdate() != 0) {
        state.SkipWithError("no snapshot");
        return;
    }
    const std::string dev = "/dev/" + appliance.disk(5).front();
    talvsim::pull_disk(appliance.root(), dev);
    char buf[64];
    for (auto _ : state) {
        if (TALVEnclosureGetByDev(dev.c_str(), buf, sizeof buf) != 0) state.SkipWithError("lookup failed");
        benchmark::DoNotOptimize(buf);
    }
}

void BM_NativePathPriority(benchmark::State &state) {
    Appliance appliance(static_cast<int>(state.range(0)), true);
    const std::string path = appliance.disk(5).back();
    for (auto _ : state) {
        int priority = TALVEnclosureMultipathDiskPathPriorityGet(path.c_str());
        if (priority < 0) state.SkipWithError("priority failed");
        benchmark::DoNotOptimize(priority);
    }
}

BENCHMARK(BM_EnclosureByDevLive)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnclosureByDevFromSnapshot)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativePathPriority)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
