// appliance.h - virtual appliances for the cache tests: the examples, long chains, and what the
// ordered list of one looks like.
#pragma once

#include <string>
#include <vector>

#include "appliances.h"
#include "talvsas.h"
#include "talvsim.h"
#include "talvtest.h"

namespace cachetest {

// A U15 head with `units` expansion units of `model`, all bays filled, cabled one behind the other
// from the external adapter (each unit's port `down` to the next unit's port 1).
inline talvsim::Topology chain(int units, int model = 2, int down = 3) {
    talvsim::Topology t;
    t.appliance.hw_version = "U15";
    t.appliance.enclosure_max = units > 8 ? units : 8;
    t.add_host("hba", "SAS9300-8e_0");
    for (int i = 1; i <= units; ++i) t.add_enclosure("u" + std::to_string(i), model).all_disks();
    if (units > 0) t.cable("hba port 1", "u1 port 1");
    for (int i = 1; i < units; ++i)
        t.cable("u" + std::to_string(i) + " port " + std::to_string(down), "u" + std::to_string(i + 1) + " port 1");
    return t;
}

// The SAS addresses of the list's records, in order.
inline std::vector<uint64_t> uniques(const ENCLOSURE_LIST *list) {
    std::vector<uint64_t> out;
    for (const ENCLOSURE_LIST *n = list; n != nullptr; n = n->next)
        out.push_back(n->info != nullptr ? n->info->unique : 0);
    return out;
}

// The uniques of a fresh ordered enumeration.
inline std::vector<uint64_t> ordered_uniques() {
    ENCLOSURE_LIST *list = nullptr;
    int valid = 0;
    if (TALVEnclosureEnumByValidLink(&list, &valid) != 0) return {};
    std::vector<uint64_t> out = uniques(list);
    TALVEnclosureListFree(list);
    return out;
}

}  // namespace cachetest
