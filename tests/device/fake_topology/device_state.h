// device_state.h - what reached a simulated enclosure-services device, and the units the tests
// sequence and switch off.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "fake_topology.h"
#include "talvtest.h"

namespace devtest {

// key -> value of a device state text.
inline std::map<std::string, std::string> parse_state(const std::string &text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// The disk power states of elements 1..count as one text, "-" for an element never switched:
// "1111-..." reads at a glance.
inline std::string power_states(const std::map<std::string, std::string> &state, int first, int last) {
    std::string out;
    for (int e = first; e <= last; ++e) {
        auto it = state.find("disk_power." + std::to_string(e));
        out += it == state.end() ? "-" : it->second;
    }
    return out;
}

// A unit of model 22 (disk power control) with 24 slots: slots 1-12 on its master expander
// (node `master`, a 12-slot expander), slots 13-24 on its slave expander (node `slave`, a 24-slot
// expander that also lists slots 1-12, which its master serves first).
inline faketopo::Unit power_unit(std::uint64_t unique, const std::string &master, const std::string &slave) {
    faketopo::Unit u;
    u.catalogueModel = 10;
    u.modelId = 22;
    u.unique = unique;
    u.expanders = {{1, master, 6, "expander-7:0"}, {0, slave, 9, "expander-7:1"}};
    return u;
}

// A unit of model 22 with 12 slots on one master expander.
inline faketopo::Unit small_power_unit(std::uint64_t unique, const std::string &node) {
    faketopo::Unit u;
    u.catalogueModel = 6;
    u.modelId = 22;
    u.unique = unique;
    u.expanders = {{1, node, 6, "expander-8:0"}};
    return u;
}

}  // namespace devtest
