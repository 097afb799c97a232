// appliances.h - the example appliances of examples/ and virtual appliances laid out under a
// test's root.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "talvsim.h"

namespace talvtest {

// Host path of an example appliance description.
inline std::string example_path(const std::string &name) { return std::string(TALV_SOURCE_DIR) + "/examples/" + name; }

// An example appliance; one that cannot be read fails the test and gives an empty appliance.
inline talvsim::Topology load_example(const std::string &name) {
    try {
        return talvsim::load_topology_file(example_path(name));
    } catch (const talvsim::Error &e) {
        ADD_FAILURE() << name << ": " << e.what();
        return {};
    }
}

// The kernel layout the scenario suites build their appliances in: the appliance kernel's legacy
// layout, or a current kernel's when TALVTEST_KERNEL is "current". ctest runs the enumeration,
// ordering, disk, LED and golden-output suites once per layout (the ".current" tests), so one
// fixture parameter covers both and the outputs of both are checked against the same expectations.
inline talvsim::Kernel kernel_layout() {
    const char *k = getenv("TALVTEST_KERNEL");
    return k != nullptr && std::string(k) == "current" ? talvsim::Kernel::Current : talvsim::Kernel::Legacy;
}
// The same as talvsas-sim's --kernel value.
inline std::string kernel_layout_name() { return kernel_layout() == talvsim::Kernel::Current ? "current" : "legacy"; }

// Lays the appliance out under `root` in the suite's kernel layout, replacing what an earlier build
// there laid out. A refused build fails the test and gives an empty result.
inline talvsim::BuildResult build_appliance(const talvsim::Topology &t, const std::string &root) {
    try {
        return talvsim::build(t, root, {.force = true, .kernel = kernel_layout()});
    } catch (const talvsim::Error &e) {
        ADD_FAILURE() << e.what();
        return {};
    }
}

// The U15 head of the dual-link example with `units` model-6 expansion units behind its external
// adapter, each dual-linked to the next, every slot filled.
inline talvsim::Topology dual_link_chain(int units) {
    talvsim::Topology t = load_example("u15-dual-link.json");
    t.enclosures.resize(1);  // the head and its adapters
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
    return t;
}

}  // namespace talvtest
