// The ordered, validated enclosure list, and the check of the head's host-side ports.
#include "catalogue/port_types.h"
#include "guards.h"
#include "log.h"
#include "sorting.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureEnumByValidLink(ENCLOSURE_LIST **ppList, int *pAllLinkValid) {
    if (ppList == nullptr || pAllLinkValid == nullptr) {
        TALV_ERR("%s:%d Error parameter for TALVEnclosureEnumByValidLink().");
        if (ppList != nullptr) *ppList = nullptr;
        return -1;
    }
    // One context for the enumeration and the ordering behind it.
    talv::ordering::ReadCache e;
    ENCLOSURE_LIST *list = nullptr;
    if (talv::discovery::list_enum(&e, &list) == -1) {
        TALV_ERR("%s:%d Fail to TALVEnclosureListEnum().");
        TALVEnclosureListFree(list);
        *ppList = nullptr;
        return -1;
    }
    if (list == nullptr) {
        *ppList = nullptr;
        return 0;
    }
    TALV_ENCLOSURE_LIST_SORT_FUNC sort = TALVEnclosureListSortFunctionGet(list);
    if (sort == nullptr || talv::ordering::sort_with(&e, sort, &list, pAllLinkValid) == -1) {
        TALV_ERR("%s:%d Fail to TALVEnclosureListSort()");
        TALVEnclosureListFree(list);
        *ppList = nullptr;
        return -1;
    }
    *ppList = list;
    return 0;
}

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
    if (spec->encPortType == nullptr) {
        if (rec->isPseudo == 1) TALV_ERR("%s:%d Pseudo Enclosure not support this function");
        else TALV_ERR("%s:%d Error: encPortType is NULL");
        return -1;
    }
    for (int i = 0; i < n && i < spec->widePortNumber && rec->widePorts != nullptr; ++i) {
        if (spec->encPortType[i] != talv::catalogue::kPortUpstream) continue;
        const WIDE_PORT_INFO &port = rec->widePorts[i];
        if (port.targetUnique == 0 || port.targetPhyUsage != 0 || port.isValid == 0) return 0;
    }
    *pIsOk = 1;
    return 0;
}
