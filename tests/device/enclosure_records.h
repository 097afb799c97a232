// Enclosure records for tests: a catalogue record with chosen expanders, and merged records.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "talvsas.h"

namespace enctest {

struct InfoDeleter {
    void operator()(ENCLOSURE_INFO *p) const { TALVEnclosureInfoFree(p); }
};
using InfoPtr = std::unique_ptr<ENCLOSURE_INFO, InfoDeleter>;

struct Expander {
    int isMaster;
    const char *devNode;
    const char *name;
};

// A record of catalogue model `modelId` whose expander list holds `expanders` in order.
inline InfoPtr make_enclosure(int modelId, uint64_t unique, std::initializer_list<Expander> expanders) {
    ENCLOSURE_INFO *raw = nullptr;
    if (TALVEnclosureInfoInit(&raw, modelId) != 0 || raw == nullptr) {
        ADD_FAILURE() << "no record for model " << modelId;
        return nullptr;
    }
    InfoPtr info(raw);
    info->unique = unique;
    EXPANDER_INFO **tail = &info->expanderInfoList;
    for (const Expander &e : expanders) {
        auto *node = static_cast<EXPANDER_INFO *>(calloc(1, sizeof(EXPANDER_INFO)));
        node->isMaster = e.isMaster;
        snprintf(node->devNode, sizeof node->devNode, "%s", e.devNode);
        snprintf(node->name, sizeof node->name, "%s", e.name);
        *tail = node;
        tail = &node->next;
    }
    return info;
}

// One path of a multipath enclosure: its role and the name of its master expander (nullptr for a
// path record without a master expander).
struct Path {
    int role;
    const char *expanderName;
};

// A merged record standing for the enclosure `unique` seen over `paths`.
inline InfoPtr make_merged(uint64_t unique, const std::vector<Path> &paths) {
    InfoPtr info = make_enclosure(2, unique, {});
    if (!info) return info;
    info->multipathRole = MULTIPATH_MERGED;
    int k = 0;
    for (const Path &p : paths) {
        InfoPtr path = p.expanderName != nullptr ? make_enclosure(2, unique, {{1, "sg1", p.expanderName}})
                                                 : make_enclosure(2, unique, {{0, "sg1", "expander-9:9"}});
        if (!path) return nullptr;
        path->multipathRole = p.role;
        info->pathInfo[k++] = path.release();
        info->pathCount = k;
    }
    return info;
}

}  // namespace enctest
