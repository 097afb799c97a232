// The ordered, validated enclosure list, and the check of the head's host-side ports.
#include <stdlib.h>

#include "alloc.h"
#include "catalogue/port_types.h"
#include "errors.h"
#include "guards.h"
#include "log.h"
#include "sorting.h"
#include "talvsas.h"

namespace {

// The discovery behind the ordering: 0 with *pList (NULL for no enclosure), or -1 with its log
// line and nothing held.
int discover(talv::ordering::ReadCache *e, ENCLOSURE_LIST **pList) {
    *pList = nullptr;
    if (talv::discovery::list_enum(e, pList) == -1) {
        TALV_ERR("%s:%d Fail to TALVEnclosureListEnum().");
        // Whatever the enumeration already put in *pList is released here, so neither caller of
        // discover has anything to free after a failure.
        TALVEnclosureListFree(*pList);
        *pList = nullptr;
        return -1;
    }
    return 0;
}

// Orders the discovered *pList in place: 0, or -1 with its log line and the list freed.
int order(talv::ordering::ReadCache *e, ENCLOSURE_LIST **pList, int *pAllLinkValid) {
    // The sort routine is chosen from the discovered list itself. Finding none is handled like a
    // failed sort, so no caller receives an unordered list.
    TALV_ENCLOSURE_LIST_SORT_FUNC sort = TALVEnclosureListSortFunctionGet(*pList);
    if (sort == nullptr || talv::ordering::sort_with(e, sort, pList, pAllLinkValid) == -1) {
        TALV_ERR("%s:%d Fail to TALVEnclosureListSort()");
        TALVEnclosureListFree(*pList);
        *pList = nullptr;
        return -1;
    }
    return 0;
}

}  // namespace

// Discovery and ordering work on a local list that reaches *ppList only after both succeeded. On
// any failure *ppList is null, as the helpers have freed the list by then.
extern "C" TALVSAS_API int TALVEnclosureEnumByValidLink(ENCLOSURE_LIST **ppList, int *pAllLinkValid) {
    if (ppList == nullptr || pAllLinkValid == nullptr) {
        TALV_ERR("%s:%d Error parameter for TALVEnclosureEnumByValidLink().");
        if (ppList != nullptr) *ppList = nullptr;
        return -1;
    }
    // One context for the enumeration and the ordering behind it.
    talv::ordering::ReadCache e;
    ENCLOSURE_LIST *list = nullptr;
    *ppList = nullptr;
    if (discover(&e, &list) != 0) return -1;
    // No enclosure found is a success with a null list. *pAllLinkValid is not written on this
    // path, so look at the list before the flag.
    if (list == nullptr) return 0;
    if (order(&e, &list, pAllLinkValid) != 0) return -1;
    *ppList = list;
    return 0;
}

// Notes the unique of every discovered record before ordering, then reports those missing from the
// ordered list. The noting must come first, because the ordering changes the list in place.
extern "C" TALVSAS_API int TALVEnclosureEnumByValidLinkLeftOut(ENCLOSURE_LIST **ppList, int *pAllLinkValid,
                                                               uint64_t **ppLeftOut, int *pLeftOutCount) {
    // The outputs are cleared before the parameter check, so even a call refused for one null
    // pointer leaves the others null or zero.
    if (ppList != nullptr) *ppList = nullptr;
    if (ppLeftOut != nullptr) *ppLeftOut = nullptr;
    if (pLeftOutCount != nullptr) *pLeftOutCount = 0;
    TALV_BAD_PARAM_IF(ppList == nullptr || pAllLinkValid == nullptr || ppLeftOut == nullptr || pLeftOutCount == nullptr,
                      -1);
    // One discovery for the chain and for what it leaves out.
    talv::ordering::ReadCache e;
    ENCLOSURE_LIST *list = nullptr;
    if (discover(&e, &list) != 0) return -1;
    if (list == nullptr) return 0;
    size_t discovered = 0;
    for (const ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        if (n->info != nullptr) ++discovered;
    }
    auto *uniques = static_cast<uint64_t *>(talv::mem::zalloc(discovered, sizeof(uint64_t)));
    if (uniques == nullptr) {
        TALVEnclosureListFree(list);
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    size_t k = 0;
    // Skips nodes without a record just as the counting loop does, so k ends at exactly the
    // allocated size.
    for (const ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        if (n->info != nullptr) uniques[k++] = n->info->unique;
    }
    // The failed ordering has already freed the list, which leaves only the array to release.
    if (order(&e, &list, pAllLinkValid) != 0) {
        free(uniques);
        return -1;
    }
    // Those the ordering did not place, in discovery order.
    size_t left = 0;
    // Compacts the array in place: left never passes i, so no unread entry is overwritten. With
    // {A, B, C} discovered and A and C placed, B moves to slot 0 and left is 1.
    for (size_t i = 0; i < discovered; ++i) {
        bool placed = false;
        for (const ENCLOSURE_LIST *n = list; n != nullptr && !placed; n = n->next)
            placed = n->info != nullptr && n->info->unique == uniques[i];
        if (!placed) uniques[left++] = uniques[i];
    }
    *ppList = list;
    // When everything was placed the array is freed, and the caller keeps the null pointer and
    // zero count set at the top. Otherwise the array becomes the caller's, to be given back
    // through TALVEnclosureUniqueArrayFree.
    if (left == 0) {
        free(uniques);
    } else {
        *ppLeftOut = uniques;
        *pLeftOutCount = static_cast<int>(left);
    }
    return 0;
}

extern "C" TALVSAS_API void TALVEnclosureUniqueArrayFree(uint64_t *pUniques) { free(pUniques); }

// Answers 1 only if no upstream port of the head fails the test in the loop below. An empty list
// passes. *pIsOk starts at 0, so errors returned as -1 leave it at 0.
extern "C" TALVSAS_API int TALVEnclosureHostPortCheck(ENCLOSURE_LIST *pList, int *pIsOk) {
    if (pIsOk == nullptr) return -1;
    *pIsOk = 0;
    if (pList == nullptr) {
        *pIsOk = 1;
        return 0;
    }
    ENCLOSURE_LIST *head = TALVEnclosureListHeadGet(pList, 0);
    if (head == nullptr || head->info == nullptr) return -1;
    const ENCLOSURE_INFO *rec = head->info;
    if (rec->expanderInfoList == nullptr) {
        TALV_ERR("%s:%d There's no expanderInfoList: %llu", static_cast<unsigned long long>(rec->unique));
        return -1;
    }
    int n = TALVEnclosurePortCountGet(rec);
    if (n == -1) {
        TALV_ERR("%s:%d Fail to TALVEnclosurePortCountGet().");
        return -1;
    }
    const int expanderId = rec->expanderInfoList->expanderId;
    talv::ExpanderSpec spec;
    if (TALVEnclosureExpanderSpecGet(expanderId, spec.out()) != 0 || !spec) {
        TALV_ERR("%s:%d Failed to get model spec of %d", expanderId);
        return -1;
    }
    // isPseudo only selects the log line; without a port type table both cases fail.
    if (spec->encPortType == nullptr) {
        if (rec->isPseudo == 1) TALV_ERR("%s:%d Pseudo Enclosure not support this function");
        else TALV_ERR("%s:%d Error: encPortType is NULL");
        return -1;
    }
    // The index reads both the catalogue row and the record, so it must stay below the smaller of
    // their two port counts.
    for (int i = 0; i < n && i < spec->widePortNumber && rec->widePorts != nullptr; ++i) {
        if (spec->encPortType[i] != talv::catalogue::kPortUpstream) continue;
        const WIDE_PORT_INFO &port = rec->widePorts[i];
        // An upstream port passes if it is cabled, its targetPhyUsage is 0 (what
        // TALVEnclosureListHeadGet takes as a host adapter) and it is marked valid. The first one
        // that does not settles the answer as 0, with a successful return.
        if (port.targetUnique == 0 || port.targetPhyUsage != 0 || port.isValid == 0) return 0;
    }
    *pIsOk = 1;
    return 0;
}
