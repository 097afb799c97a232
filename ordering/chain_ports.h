// chain_ports.h - small read-only helpers over wide ports and list nodes shared by the chain
// walks. No logging here: log lines name the unit that logs them.
#pragma once

#include <cstdint>

#include "catalogue/port_types.h"
#include "discovery/read_cache.h"
#include "talvsas.h"

namespace talv::chain {

inline constexpr int kPortUpstream = catalogue::kPortUpstream;
inline constexpr int kPortDownstream = catalogue::kPortDownstream;

// A downstream port of this enclosure cabled to an upstream port of another one.
inline bool is_downstream_link(const WIDE_PORT_INFO &port) {
    return port.encPortType == kPortDownstream && port.targetUnique != 0 && port.targetPortType == kPortUpstream;
}

// First node from `list` whose record has `unique`; nullptr when there is none.
inline ENCLOSURE_LIST *find_by_unique(ENCLOSURE_LIST *list, uint64_t unique) {
    for (ENCLOSURE_LIST *node = list; node != nullptr; node = node->next) {
        if (node->info != nullptr && node->info->unique == unique) return node;
    }
    return nullptr;
}

inline int node_count(const ENCLOSURE_LIST *list) {
    int count = 0;
    for (; list != nullptr; list = list->next) ++count;
    return count;
}

// Walks from `start` up along upstream ports cabled to downstream ports of enclosures of `list`
// and returns the unique of the enclosure where the walk ends; 0 on a failure or when the walk
// takes more moves than `list` has nodes (a cabling loop, logged).
uint64_t secondary_path_end(const ENCLOSURE_INFO *start, ENCLOSURE_LIST *list);

// The enclosure cabled behind `cur` among the nodes of `list` (`head`: the node of the head
// unit). 0 with *next, nullptr at the end of the chain; -1 when the cabling could not be read
// (a catalogue row missing or out of memory, logged), so that a walk does not take a failure for
// the end of its chain. The multipath capability is asked through the read cache `e` of the call.
int next_node(ENCLOSURE_LIST *list, ENCLOSURE_LIST *cur, ENCLOSURE_LIST *head, ENCLOSURE_LIST **next,
              talv::discovery::ReadCache *e);

// The far end of the secondary path: 0 with *unique (0 when there is none), -1 on a failure.
int secondary_last_unique(ENCLOSURE_LIST *head, ENCLOSURE_LIST *list, uint64_t *unique);

}  // namespace talv::chain
