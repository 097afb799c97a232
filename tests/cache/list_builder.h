// list_builder.h - enclosure lists built by hand for the serialized-list tests: records with
// chosen counts, host adapters and expanders, and their enclosure IDs in the mapping file.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"

namespace cachetest {

constexpr const char kIdMapping[] = TALV_PATH_ID_MAPPING;

// Counts left at zero leave the matching arrays and chains of the record null, so a default spec
// gives a record without disks, ports, adapters or expanders.
struct RecordSpec {
    uint64_t unique = 0;
    int isInternal = 0;
    int diskMax = 0;
    int cacheMax = 0;
    int ports = 0;
    int hbas = 0;
    int expanders = 0;
    int isPseudo = 0;
    int multipathRole = 0;
};

// A record with every field set to something recognisable (derived from `unique`).
inline ENCLOSURE_INFO *make_record(const RecordSpec &s) {
    auto *r = static_cast<ENCLOSURE_INFO *>(calloc(1, sizeof(ENCLOSURE_INFO)));
    // The low byte of unique seeds the other values: 0x1234 gives 52, model ID 4 and the name
    // "Talvoryn-U04". Records whose low bytes agree share these values.
    const int seed = static_cast<int>(s.unique & 0xff);
    r->isInternal = s.isInternal;
    r->modelId = 2 + seed % 5;
    r->fanCount = 3;
    r->fanModuleCount = 1;
    r->powerCount = 2;
    r->diskMax = s.diskMax;
    r->widePortNumber = s.ports;
    r->unique = s.unique;
    snprintf(r->model, sizeof r->model, "Talvoryn-U%02d", r->modelId);
    r->powerOffSupported = 1;
    r->expansionUnitFlag = s.isInternal ? 0 : 1;
    if (s.diskMax > 0) {
        r->diskIds = static_cast<int *>(calloc(static_cast<size_t>(s.diskMax), sizeof(int)));
        // Every third slot is empty: seed 52 with four disks gives 5201, 5202, 0, 5204.
        for (int i = 0; i < s.diskMax; ++i) r->diskIds[i] = (i % 3 == 2) ? 0 : seed * 100 + i + 1;
    }
    r->cacheMax = s.cacheMax;
    if (s.cacheMax > 0) {
        r->cacheIds = static_cast<int *>(calloc(static_cast<size_t>(s.cacheMax), sizeof(int)));
        // Cache IDs start at 90 within the seed's hundred, 5290 for seed 52, and so stay apart
        // from the disk IDs of a record with at most 90 disks.
        for (int i = 0; i < s.cacheMax; ++i) r->cacheIds[i] = seed * 100 + 90 + i;
    }
    if (s.ports > 0) {
        r->widePorts = static_cast<WIDE_PORT_INFO *>(calloc(static_cast<size_t>(s.ports), sizeof(WIDE_PORT_INFO)));
        for (int i = 0; i < s.ports; ++i) {
            r->widePorts[i].targetPhyUsage = i + 1;
            // The ports differ on purpose: port 0 has no target, port 1 is marked invalid, and
            // port 2 points to unique + 0x102.
            r->widePorts[i].targetUnique = i == 0 ? 0 : s.unique + 0x100 + i;
            r->widePorts[i].targetPortType = 1 + i % 2;
            r->widePorts[i].encPortType = 2 - i % 2;
            r->widePorts[i].isValid = i != 1;
        }
    }
    // hnext points to the link to fill next, so entries are appended in order and the first needs
    // no special case. The zeroed allocation ends the chain.
    HBA_INFO **hnext = &r->HBAInfoList;
    for (int i = 0; i < s.hbas; ++i) {
        auto *h = static_cast<HBA_INFO *>(calloc(1, sizeof(HBA_INFO)));
        h->hostId = seed + i;
        h->sasAddress = 0x500605b000000000ull + s.unique + static_cast<uint64_t>(i);
        snprintf(h->name, sizeof h->name, "host%d", h->hostId);
        h->hbaId = 1 + i;
        *hnext = h;
        hnext = &h->next;
    }
    EXPANDER_INFO **enext = &r->expanderInfoList;
    for (int i = 0; i < s.expanders; ++i) {
        auto *e = static_cast<EXPANDER_INFO *>(calloc(1, sizeof(EXPANDER_INFO)));
        // The first expander is the master and carries the enclosure's own unique as its address.
        // Later ones follow at steps of 0x40.
        e->isMaster = i == 0 ? 1 : 0;
        e->sasAddress = s.unique + static_cast<uint64_t>(i) * 0x40;
        // Each seed has four node numbers, 208 to 211 for seed 52, so nodes of different seeds
        // stay distinct up to four expanders per record.
        snprintf(e->devNode, sizeof e->devNode, "sg%d", seed * 4 + i);
        snprintf(e->name, sizeof e->name, "expander-%d:%d", seed, i);
        snprintf(e->model, sizeof e->model, "TALV-EXP%d", i);
        e->expanderId = 1 + i;
        *enext = e;
        enext = &e->next;
    }
    r->hostId = seed;
    r->chainId = 0;
    r->isPseudo = s.isPseudo;
    r->multipathRole = s.multipathRole;
    return r;
}

// A list of the records in order (owned by the caller, freed with TALVEnclosureListFree).
inline ENCLOSURE_LIST *make_list(const std::vector<RecordSpec> &specs, int notReady = 0) {
    // An empty vector gives a null list. Otherwise each node takes over its record, and notReady
    // is the same for every node.
    ENCLOSURE_LIST *head = nullptr;
    for (const RecordSpec &s : specs) {
        ENCLOSURE_LIST *node = nullptr;
        TALVEnclosureListInit(&node);
        node->info = make_record(s);
        node->notReady = notReady;
        TALVEnclosureListAdd(&head, node);
    }
    return head;
}

// Maps the record's expanders to `id` in the ID mapping file (the record must have a master).
inline void map_id(const ENCLOSURE_INFO *r, int id) {
    // The folder has to exist before the mapping file can be written in it.
    TALVEnclosureRunTalvsasFolderCreate();
    for (const EXPANDER_INFO *e = r->expanderInfoList; e != nullptr; e = e->next) {
        // Every expander gets its own key, such as "/dev/sg208", with the same ID, so the ID can
        // be found through whichever node is looked up.
        std::string key = std::string("/dev/") + e->devNode;
        TLIBCFileSetKeyValue(kIdMapping, key.c_str(), std::to_string(id).c_str(), 0);
    }
}

}  // namespace cachetest
