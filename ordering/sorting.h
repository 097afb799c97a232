// sorting.h - the sort functions of the chain orderings with the context of the call that runs
// them, so that an enumeration and the ordering behind it read each file once. Each answers as the
// exported function named beside it; a null context reads directly.
#pragma once

#include "discovery/enumeration.h"
#include "talvsas.h"

namespace talv::ordering {

using talv::discovery::Enumeration;

int sort_dual_link_get(Enumeration *e, ENCLOSURE_LIST **ppList, ENCLOSURE_LIST **ppSorted, int *pAllLinkValid,
                       int reserved);                                              // ...SortDualLinkGet
int sort_dual_link(Enumeration *e, ENCLOSURE_LIST **ppList, int *pAllLinkValid);   // ...SortDualLink
int sort_dual_chain(Enumeration *e, ENCLOSURE_LIST **ppList, int *pAllLinkValid);  // ...SortDualChain
int sort_marrowfen(Enumeration *e, ENCLOSURE_LIST **ppList, int *pAllLinkValid);   // ...SortMarrowfen

// Runs `sort` (one of the exported sort functions) with the context passed on.
int sort_with(Enumeration *e, TALV_ENCLOSURE_LIST_SORT_FUNC sort, ENCLOSURE_LIST **ppList, int *pAllLinkValid);

}  // namespace talv::ordering
