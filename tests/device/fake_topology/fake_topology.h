// fake_topology.h - this test program's own enumeration: TALVEnclosureListEnum and
// TALVEnclosureEnumByValidLink are defined here, so every library call that enumerates gets the
// records the test describes (units of models that discovery cannot build, chains the ordering
// would not accept) as a fresh list it owns and frees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "talvsas.h"

namespace faketopo {

struct Expander {
    int isMaster = 1;
    std::string devNode;  // copied into the 32-byte field as given (up to 32 bytes, no terminator added)
    int expanderId = 6;
    std::string name = "expander-6:0";
};

struct Unit {
    int catalogueModel = 6;  // the catalogue row the record is built from
    int modelId = 0;         // the model the record then claims (0: the catalogue model)
    std::uint64_t unique = 0;
    int diskMax = -1;            // -1: the catalogue's
    int powerOffSupported = -1;  // -1: the catalogue's
    int isInternal = -1;         // -1: the catalogue's
    std::vector<Expander> expanders;
};

struct Topology {
    std::vector<Unit> units;
    int enumerationFails = 0;  // 1: both enumerations fail
    int notReadyCalls = 0;     // the first N enumerations mark the list not ready
};

// What the next enumerations return (also in forked children, which inherit it).
void set(const Topology &t);
void clear();
// Enumerations made by this process since the last set().
int calls();
// One record as the enumeration builds it (the caller frees it with TALVEnclosureInfoFree).
ENCLOSURE_INFO *build_record(const Unit &u);

}  // namespace faketopo
