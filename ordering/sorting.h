// sorting.h - the sort functions of the chain orderings with the read cache of the call that runs
// them, so that an enumeration and the ordering behind it read each file once. Each answers as the
// exported function named beside it; the cache is never null.
#pragma once

#include "discovery/read_cache.h"
#include "log.h"
#include "talvsas.h"

namespace talv::ordering {

using talv::discovery::ReadCache;

int sort_dual_link_get(ReadCache *e, ENCLOSURE_LIST **ppList, ENCLOSURE_LIST **ppSorted, int *pAllLinkValid,
                       int reserved);                                            // ...SortDualLinkGet
int sort_dual_link(ReadCache *e, ENCLOSURE_LIST **ppList, int *pAllLinkValid);   // ...SortDualLink
int sort_dual_chain(ReadCache *e, ENCLOSURE_LIST **ppList, int *pAllLinkValid);  // ...SortDualChain
int sort_marrowfen(ReadCache *e, ENCLOSURE_LIST **ppList, int *pAllLinkValid);   // ...SortMarrowfen

// The in-place form of an ordering: `place(ppList, &sorted, pAllLinkValid)` builds the ordered
// list from *ppList; the caller gets the placed nodes back in *ppList and whatever was not placed
// is freed. A missing argument logs "Error parameter for `name`()" as the calling unit and line.
template <typename Place>
int sort_in_place(ENCLOSURE_LIST **ppList, int *pAllLinkValid, const char *name, const char *unit, int line,
                  Place &&place) {
    if (ppList == nullptr) {
        talv::log_write(LOG_ERR, "%s:%d Error parameter for %s()", unit, line, name);
        return -1;
    }
    ENCLOSURE_LIST *sorted = nullptr;
    int ret;
    if (*ppList == nullptr || pAllLinkValid == nullptr) {
        talv::log_write(LOG_ERR, "%s:%d Error parameter for %s()", unit, line, name);
        ret = -1;
    } else {
        ret = place(ppList, &sorted, pAllLinkValid);
    }
    TALVEnclosureListFree(*ppList);
    *ppList = sorted;
    return ret;
}
#define TALV_SORT_IN_PLACE(ppList, pAllLinkValid, name, place) \
    ::talv::ordering::sort_in_place((ppList), (pAllLinkValid), (name), TALV_UNIT, __LINE__, (place))

// Runs `sort` (one of the exported sort functions) with the read cache passed on.
int sort_with(ReadCache *e, TALV_ENCLOSURE_LIST_SORT_FUNC sort, ENCLOSURE_LIST **ppList, int *pAllLinkValid);

}  // namespace talv::ordering
