#include "fake_topology.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "records.h"

namespace faketopo {

namespace {

Topology g_topology;
bool g_set = false;
int g_calls = 0;

ENCLOSURE_LIST *build_list(bool notReady) {
    ENCLOSURE_LIST *head = nullptr;
    ENCLOSURE_LIST **tail = &head;
    for (const Unit &u : g_topology.units) {
        auto *node = static_cast<ENCLOSURE_LIST *>(calloc(1, sizeof(ENCLOSURE_LIST)));
        node->info = build_record(u);
        node->notReady = notReady ? 1 : 0;
        *tail = node;
        tail = &node->next;
    }
    return head;
}

int enumerate(ENCLOSURE_LIST **out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (!g_set) {
        ADD_FAILURE() << "enumeration without a topology";
        return -1;
    }
    ++g_calls;
    if (g_topology.enumerationFails != 0) return -1;
    *out = build_list(g_calls <= g_topology.notReadyCalls);
    return 0;
}

}  // namespace

void set(const Topology &t) {
    g_topology = t;
    g_set = true;
    g_calls = 0;
}

void clear() {
    g_topology = {};
    g_set = false;
    g_calls = 0;
}

int calls() { return g_calls; }

ENCLOSURE_INFO *build_record(const Unit &u) {
    talvtest::InfoPtr rec = talvtest::make_enclosure(u.catalogueModel, u.unique, {});
    if (!rec) return nullptr;
    if (u.modelId != 0) rec->modelId = u.modelId;
    if (u.diskMax >= 0 && u.diskMax <= rec->diskMax) rec->diskMax = u.diskMax;
    if (u.powerOffSupported >= 0) rec->powerOffSupported = u.powerOffSupported;
    if (u.isInternal >= 0) rec->isInternal = u.isInternal;
    // Expanders with their catalogue ids (slot mapping) and node fields copied byte for byte, so
    // that a test can hand over a node without a terminator.
    EXPANDER_INFO **tail = &rec->expanderInfoList;
    for (const Expander &e : u.expanders) {
        auto *node = static_cast<EXPANDER_INFO *>(calloc(1, sizeof(EXPANDER_INFO)));
        node->isMaster = e.isMaster;
        memcpy(node->devNode, e.devNode.data(), std::min(e.devNode.size(), sizeof node->devNode));
        snprintf(node->name, sizeof node->name, "%s", e.name.c_str());
        node->expanderId = e.expanderId;
        *tail = node;
        tail = &node->next;
    }
    return rec.release();
}

}  // namespace faketopo

extern "C" int TALVEnclosureListEnum(ENCLOSURE_LIST **ppEncList) { return faketopo::enumerate(ppEncList); }

extern "C" int TALVEnclosureEnumByValidLink(ENCLOSURE_LIST **ppList, int *pAllLinkValid) {
    if (pAllLinkValid != nullptr) *pAllLinkValid = 1;
    return faketopo::enumerate(ppList);
}
