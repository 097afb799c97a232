// Board-location ordering: every enclosure of the chain must sit at the head's board location.
#include "chain_ports.h"
#include "errors.h"
#include "sorting.h"
#include "talvsas.h"

namespace {

// 1 when the placed record keeps the chain going, 0 when its downstream ports end it, -1 failure.
int DownLinkIsVaild(ENCLOSURE_INFO *rec) {
    if (rec == nullptr) {
        TALV_ERR("%s:%d Error parameter for DownLinkIsVaild().");
        return -1;
    }
    int n = TALVEnclosurePortCountGet(rec);
    if (n == -1) {
        TALV_ERR("%s:%d Fail to TALVEnclosurePortCountGet().");
        return -1;
    }
    // Unlike in the dual-link ordering, a unit without ports ends the chain here.
    if (n <= 0 || rec->widePorts == nullptr) return 0;
    int downCount = 0;
    int badCount = 0;
    for (int i = 0; i < n; ++i) {
        WIDE_PORT_INFO &port = rec->widePorts[i];
        if (port.encPortType != talv::chain::kPortDownstream) continue;
        ++downCount;
        // Only the far-side type counts: neither a common target nor the port order is checked.
        // Uncabled ports are never bad.
        if (port.targetUnique != 0 && port.targetPortType != talv::chain::kPortUpstream) {
            port.isValid = 0;
            ++badCount;
        }
    }
    // Also 0 for a unit with no downstream port, where both counts are 0. With two downstream
    // ports and one bad, the counts differ and the chain goes on.
    return badCount == downCount ? 0 : 1;
}

int sort_by_location(talv::ordering::ReadCache *e, ENCLOSURE_LIST **ppList, ENCLOSURE_LIST **sorted,
                     int *pAllLinkValid) {
    const int encMax = TALVEnclosureEncMaxGet();
    if (encMax <= 0) return -1;
    ENCLOSURE_LIST *head = TALVEnclosureListHeadGet(*ppList, 0);
    if (head == nullptr) {
        *pAllLinkValid = 1;
        return 0;
    }
    if (head->info == nullptr) {
        TALV_ERR("%s:%d Error parameter for UpLinkIsVaild().");
        return -1;
    }

    ENCLOSURE_LIST *cur = head;
    ENCLOSURE_INFO *prev = nullptr;
    int headLocation = 0;
    int steps = 0;
    for (;;) {
        ENCLOSURE_INFO *rec = cur->info;
        uint64_t unique = 0;
        if (TALVEnclosureUniqueGet(rec, &unique) != 0) {
            TALV_ERR("%s:%d Failed to get enclosure unique");
            return -1;
        }
        int location = 0;
        if (TALVEnclosureBoardLocGet(rec, &location) != 0) {
            TALV_ERR("%s:%d Failed to TALVEnclosureBoardLocGet of %llx", static_cast<unsigned long long>(unique));
            return -1;
        }
        if (prev == nullptr) {
            headLocation = location;
        } else {
            int n = TALVEnclosurePortCountGet(prev);
            if (n == -1) {
                TALV_ERR("%s:%d Fail to TALVEnclosurePortCountGet().");
                return -1;
            }
            if (location != headLocation) {
                for (int i = 0; i < n && prev->widePorts != nullptr; ++i) {
                    WIDE_PORT_INFO &port = prev->widePorts[i];
                    if (port.encPortType == talv::chain::kPortDownstream && port.targetUnique == unique)
                        port.isValid = 0;
                }
                *pAllLinkValid = 0;
                return 0;
            }
        }

        if (TALVEnclosureListRemove(ppList, cur) != 0) return -1;
        if (TALVEnclosureListAdd(sorted, cur) != 0) return -1;

        int valid = DownLinkIsVaild(rec);
        if (valid < 0) return -1;
        if (valid == 0) {
            *pAllLinkValid = 0;
            return 0;
        }

        prev = rec;
        ++steps;
        if (talv::chain::next_node(*ppList, cur, head, &cur, e) != 0) return -1;
        if (cur == nullptr || steps > encMax || *ppList == nullptr) {
            *pAllLinkValid = 1;
            return 0;
        }
        if (cur->info == nullptr) {
            TALV_ERR("%s:%d Error parameter for UpLinkIsVaild().");
            return -1;
        }
    }
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureListSortMarrowfen(ENCLOSURE_LIST **ppList, int *pAllLinkValid) {
    talv::ordering::ReadCache e;
    return talv::ordering::sort_marrowfen(&e, ppList, pAllLinkValid);
}

int talv::ordering::sort_marrowfen(ReadCache *e, ENCLOSURE_LIST **ppList, int *pAllLinkValid) {
    return TALV_SORT_IN_PLACE(ppList, pAllLinkValid, "TALVEnclosureListSort",
                              [e](ENCLOSURE_LIST **list, ENCLOSURE_LIST **sorted, int *allValid) {
                                  int ret = sort_by_location(e, list, sorted, allValid);
                                  if (ret == 0 && TALV_READ_CACHE_RAN_OUT(*e, false)) ret = -1;
                                  return ret;
                              });
}
