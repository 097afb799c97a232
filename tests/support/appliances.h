// appliances.h - the example appliances of examples/ and virtual appliances laid out under a
// test's root.
#pragma once

#include <gtest/gtest.h>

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

// Lays the appliance out under `root`, replacing what an earlier build there laid out. A refused
// build fails the test and gives an empty result.
inline talvsim::BuildResult build_appliance(const talvsim::Topology &t, const std::string &root) {
    try {
        return talvsim::build(t, root, {.force = true});
    } catch (const talvsim::Error &e) {
        ADD_FAILURE() << e.what();
        return {};
    }
}

}  // namespace talvtest
