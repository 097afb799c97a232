// The enclosure cabled behind another one, and the far end of the secondary path.
#include "chain_ports.h"
#include "errors.h"
#include "guards.h"
#include "oom_watch.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

// The wide port (index below `n`) of an adapter of multipath role `role`: 1 with its index, 0 when
// the adapter has another role or no external port, -1 on failure (logged).
int adapter_port(const HBA_INFO *hba, int role, int n, int *k) {
    talv::HostSpec spec;
    if (TALVEnclosureHostControllerSpecGet(hba->hbaId, spec.out()) != 0 || !spec) {
        TALV_ERR("%s:%d Failed to get model spec: %d", hba->hbaId);
        return -1;
    }
    // Another role or no port table is an ordinary 0, which lets callers go on to the next
    // adapter. Only the first table entry is used.
    if (spec->multipathRole != role || spec->widePortIdx == nullptr) return 0;
    *k = spec->widePortIdx[0];
    // Callers index widePorts with *k unchecked, so this range test is what keeps them inside the
    // array.
    if (*k < 0 || *k >= n) {
        TALV_ERR("%s:%d %d out of widePortNumber", *k);
        return -1;
    }
    return 1;
}

// The head unit's downstream link through its primary-path adapters. 1 with the far unique,
// 0 when no such adapter port is linked, -1 on failure.
int primary_adapter_link(const ENCLOSURE_INFO *rec, int n, uint64_t *wanted) {
    for (const HBA_INFO *hba = rec->HBAInfoList; hba != nullptr; hba = hba->next) {
        int k = 0;
        int found = adapter_port(hba, PRIMARY_PATH, n, &k);
        if (found < 0) return -1;
        if (found == 0) continue;
        // An adapter of the right role whose port is not linked is no error; the next adapter gets
        // its turn, and the first linked one wins.
        if (talv::chain::is_downstream_link(rec->widePorts[k])) {
            *wanted = rec->widePorts[k].targetUnique;
            return 1;
        }
    }
    return 0;
}

}  // namespace

namespace talv::chain {

uint64_t secondary_path_end(const ENCLOSURE_INFO *cur, ENCLOSURE_LIST *pList) {
    if (cur == nullptr) return 0;
    // Walk up the chain along upstream ports cabled to downstream ports. A chain without loops
    // needs fewer moves than the list has nodes; more means the cabling loops back on itself.
    const int bound = node_count(pList);
    // The loop has no condition of its own: it ends at an enclosure without a matching upstream
    // port, on an error, or at the bound. With three nodes, a climb from the third to the first
    // takes two moves.
    for (int moves = 0;; ++moves) {
        int count = TALVEnclosurePortCountGet(cur);
        if (count == -1) {
            TALV_ERR("%s:%d Fail to TALVEnclosurePortCountGet().");
            return 0;
        }
        const WIDE_PORT_INFO *up = nullptr;
        for (int i = 0; i < count && cur->widePorts != nullptr; ++i) {
            const WIDE_PORT_INFO &port = cur->widePorts[i];
            if (port.encPortType == kPortUpstream && port.targetUnique != 0 && port.targetPortType == kPortDownstream) {
                up = &port;
                break;
            }
        }
        // Tested before the bound, so a walk that has reached its end is never reported as a loop.
        if (up == nullptr) return cur->unique;
        if (moves >= bound) {
            TALV_ERR("%s:%d Cabling loop on the secondary path at enclosure %llx, walk stopped after %d steps",
                     static_cast<unsigned long long>(cur->unique), moves);
            return 0;
        }
        ENCLOSURE_LIST *next = find_by_unique(pList, up->targetUnique);
        if (next == nullptr) {
            TALV_ERR("%s:%d Error unique(%llx) != 0, must have next enclosure, but not found.",
                     static_cast<unsigned long long>(up->targetUnique));
            return 0;
        }
        // find_by_unique returns only nodes that have a record, so cur cannot become null here.
        cur = next->info;
    }
}

}  // namespace talv::chain

namespace talv::chain {

// A missing or non-internal head is logged but returns 0 with *unique 0, the same as having no
// secondary path. -1 is kept for a port count or adapter that could not be read.
int secondary_last_unique(ENCLOSURE_LIST *pEncHostHead, ENCLOSURE_LIST *pList, uint64_t *unique) {
    *unique = 0;
    if (pList == nullptr) return 0;
    if (pEncHostHead == nullptr || pEncHostHead->info == nullptr) {
        TALV_ERR("%s:%d Error parameter for pEncHostHead.");
        return 0;
    }
    const ENCLOSURE_INFO *head = pEncHostHead->info;
    if (TALVEnclosureIsInternal(head) != 1) {
        TALV_ERR("%s:%d Error! pEncHostHead is not host.");
        return 0;
    }
    int n = TALVEnclosurePortCountGet(head);
    if (n == -1) {
        TALV_ERR("%s:%d Fail to TALVEnclosurePortCountGet().");
        return -1;
    }
    // With n at 0 any adapter index is out of range, so adapter_port fails before the null
    // widePorts could be indexed.
    if (n > 0 && head->widePorts == nullptr) n = 0;

    uint64_t start = 0;
    bool qualified = false;
    for (const HBA_INFO *hba = head->HBAInfoList; hba != nullptr && !qualified; hba = hba->next) {
        int k = 0;
        int found = adapter_port(hba, SECONDARY_PATH, n, &k);
        if (found < 0) return -1;
        if (found == 0) continue;
        const WIDE_PORT_INFO &port = head->widePorts[k];
        // The secondary adapter is cabled to a downstream port of an enclosure.
        if (port.encPortType == kPortDownstream && port.targetUnique != 0 && port.targetPortType == kPortDownstream) {
            start = port.targetUnique;
            qualified = true;
        }
    }
    if (!qualified) return 0;

    // If the cabled enclosure is not in the list, the climb starts from the head unit instead.
    ENCLOSURE_LIST *startNode = find_by_unique(pList, start);
    *unique = secondary_path_end(startNode != nullptr ? startNode->info : head, pList);
    return 0;
}

int next_node(ENCLOSURE_LIST *pList, ENCLOSURE_LIST *pCur, ENCLOSURE_LIST *pEncHostHead, ENCLOSURE_LIST **next,
              talv::discovery::ReadCache *e) {
    *next = nullptr;
    if (pList == nullptr) return 0;
    if (pCur == nullptr || pCur->info == nullptr) {
        TALV_ERR("%s:%d Error parameter for EncListNextGet().");
        return -1;
    }
    const ENCLOSURE_INFO *rec = pCur->info;
    int n = TALVEnclosurePortCountGet(rec);
    if (n == -1) {
        TALV_ERR("%s:%d Fail to TALVEnclosurePortCountGet().");
        return -1;
    }
    if (n > 0 && rec->widePorts == nullptr) n = 0;

    talv::mem::OomWatch caps;
    // The watch is checked before the answer is used, since running out of memory must not pass
    // for an appliance without multipath.
    const bool multipath = caps([e] { return e->support_multipath(); }) != 0;
    if (caps.seen()) return -1;
    uint64_t wanted = 0;
    bool found = false;
    // A multipath head unit follows only its primary-path adapter ports, so its other downstream
    // links are not taken for the next enclosure. In all other cases the first downstream link in
    // port order wins.
    if (multipath && TALVEnclosureIsInternal(rec) == 1) {
        int r = primary_adapter_link(rec, n, &wanted);
        if (r < 0) return -1;
        found = r == 1;
    } else {
        for (int i = 0; i < n; ++i) {
            if (is_downstream_link(rec->widePorts[i])) {
                wanted = rec->widePorts[i].targetUnique;
                found = true;
                break;
            }
        }
    }
    // With multipath, a missing downstream link may be a cut in the chain, so the walk resumes
    // from the secondary side. If the head leads to A, the secondary cable enters at C, and A to B
    // is cut, the climb from C stops at B, which becomes the node after A. In an uncut chain the
    // climb can reach the head itself, so *next may be a node already passed.
    if (!found) {
        if (!multipath) return 0;
        if (secondary_last_unique(pEncHostHead, pList, &wanted) != 0) return -1;
        if (wanted == 0) return 0;
    }
    *next = find_by_unique(pList, wanted);
    return 0;
}

}  // namespace talv::chain

// Uses a read cache of its own for each call. Null stands for both the end of the chain and a
// failure; next_node keeps the two apart.
extern "C" TALVSAS_API ENCLOSURE_LIST *TALVEnclosureListNextGet(ENCLOSURE_LIST *pList, ENCLOSURE_LIST *pCur,
                                                                ENCLOSURE_LIST *pEncHostHead) {
    talv::discovery::ReadCache cache;
    ENCLOSURE_LIST *next = nullptr;
    return talv::chain::next_node(pList, pCur, pEncHostHead, &next, &cache) == 0 ? next : nullptr;
}

// Here 0 means either no secondary path or a failure; secondary_last_unique tells them apart by
// its return value.
extern "C" TALVSAS_API uint64_t TALVEnclosureMpSecondaryPathLastUniqueGet(ENCLOSURE_LIST *pEncHostHead,
                                                                          ENCLOSURE_LIST *pList) {
    uint64_t unique = 0;
    return talv::chain::secondary_last_unique(pEncHostHead, pList, &unique) == 0 ? unique : 0;
}
