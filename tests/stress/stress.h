// stress.h - the parts of the stress program: what the workers do, what they report, and what the
// parent checks at the end.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "talvsas.h"

namespace stress {

// The kinds of operation a worker mixes.
enum Kind {
    kRecordAdd,       // TALVEnclosureAddIndexToRecord of a unit at its index
    kRecordRemove,    // TALVEnclosureRemoveFromRecord of one of a unit's expander names
    kRecordLookup,    // TALVEnclosureGetIndexFromRecordByUnique
    kRecordRead,      // the working copy read as a whole file under the index read lock
    kIdMapping,       // TALVEnclosureIdMappingUpdate
    kMappingRead,     // the mapping file read as a whole file
    kCacheUpdate,     // TALVEnclosureListCacheUpdate
    kCacheGet,        // TALVEnclosureListCacheGet
    kSavedListGet,    // TALVEnclosureListGetFromFile of the persistent copy of the cache
    kSerializedGet,   // TALVEnclosureSerializedListGet
    kSnapshotCtrl,    // TALVEnclosureListSnapShotCtrl, mostly immediate
    kSnapshotUpdate,  // TALVEnclosureListShapShotUpdate
    kSnapshotGet,     // TALVEnclosureListSnapShotGet
    kSnUpdate,        // TALVEnclosureSnCacheUpdate
    kSnGet,           // TALVEnclosureGetChassisSNFromCache / TALVEnclosureGetModuleSNFromCache
    kSnRead,          // the serial number cache read as a whole file
    kRecordCheck,     // TALVEnclosureListRecordCheck (the start-up check, run at any time here)
    kKinds
};

const char *kind_name(int kind);

// A SAS address as the state files write it ("%llx").
std::string hex(uint64_t v);

// An expansion unit of the appliance as the unfaulted start saw it.
struct Unit {
    const ENCLOSURE_INFO *record = nullptr;  // its merged record in the parent's list
    uint64_t unique = 0;
    int index = 0;                                // recorded index
    std::vector<std::string> names;               // master expander names of its paths
    std::map<std::string, std::string> nameKeys;  // record key ("primary_enclosure_name", ...) -> name
    std::string chassisSn, moduleSn;
};

// What every whole read must give: taken from the unfaulted start.
struct Reference {
    std::string root;
    int encMax = 0;
    std::string serializedList;  // a published list (IDs included)
    std::string mapping;         // the ID mapping file
    std::string snCache;         // the serial number cache file
    std::vector<Unit> units;
};

struct Options {
    double seconds = 3;
    int processes = 8;
    unsigned long long seed = 0;
    int faultPerMille = 20;
    double killsPerSecond = 0;  // SIGKILLs the parent sends to random workers, each replaced at once
    int crashPerMille = 0;      // odds of a worker ending at a counted I/O call (the seam's crash)
    double timeScale = 0.01;
    bool keep = false;
    bool verbose = false;
    std::string topology;
};

// What a read of `kind` may see: each whole state it may meet (a read that fails sees nothing).
std::vector<std::string> expected_reads(const Reference &ref, int kind);

// The canonical text of a list: its records in order with what a reader relies on (for a
// serialized list also each record's ID from the block).
std::string list_text(const ENCLOSURE_LIST *list);

// The sections of a section file ("[name]" then "key=value" lines).
using Sections = std::map<std::string, std::map<std::string, std::string>>;
Sections parse_sections(const std::string &text);

// Whether a copy of the index record holds only what the units may have recorded (each unit at
// its index with some of its names, a faulty map of the right length); "" when it does, else why.
std::string record_problem(const Reference &ref, const Sections &copy);

// Whether the faulty map of a record copy agrees with its sections ('2' exactly at the recorded
// indexes, a '1' only below a taken index); "" when it does, else why.
std::string map_problem(const Reference &ref, const Sections &copy);

// A host file's content ("" when absent); `present` tells which.
std::string slurp(const std::string &path, bool *present = nullptr);

// Runs one worker until `deadlineMs` (monotonic), writing its report to `reportPath`. Returns the
// process exit status.
int run_worker(const Reference &ref, const Options &o, int number, std::uint64_t deadlineMs,
               const std::string &reportPath);

// Counts of one kind of operation, as the workers reported them.
struct Counts {
    long calls = 0, ok = 0, failed = 0, faulted = 0, faults = 0;
};

}  // namespace stress
