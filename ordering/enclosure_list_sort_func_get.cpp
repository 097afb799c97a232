// Which ordering fits the chain: chosen by the model of the list's head.
#include "catalogue/model_traits.h"
#include "log.h"
#include "sorting.h"
#include "talvsas.h"

extern "C" TALVSAS_API TALV_ENCLOSURE_LIST_SORT_FUNC TALVEnclosureListSortFunctionGet(ENCLOSURE_LIST *pList) {
    ENCLOSURE_LIST *head = TALVEnclosureListHeadGet(pList, 0);
    if (head == nullptr || head->info == nullptr) {
        TALV_ERR("%s:%d Can not find enclosure list's head");
        return nullptr;
    }
    const int modelId = head->info->modelId;
    switch (talv::catalogue::model_traits(modelId).ordering) {
    case talv::catalogue::kDualLink:
        return TALVEnclosureListSortDualLink;
    case talv::catalogue::kMarrowfen:
        return TALVEnclosureListSortMarrowfen;
    case talv::catalogue::kDualChain:
        return TALVEnclosureListSortDualChain;
    case talv::catalogue::kNoOrdering:
        break;
    }
    TALV_ERR("%s:%d Unknown model id as head %d", modelId);
    return nullptr;
}

int talv::ordering::sort_with(ReadCache *e, TALV_ENCLOSURE_LIST_SORT_FUNC sort, ENCLOSURE_LIST **ppList,
                              int *pAllLinkValid) {
    if (sort == TALVEnclosureListSortDualLink) return sort_dual_link(e, ppList, pAllLinkValid);
    if (sort == TALVEnclosureListSortMarrowfen) return sort_marrowfen(e, ppList, pAllLinkValid);
    if (sort == TALVEnclosureListSortDualChain) return sort_dual_chain(e, ppList, pAllLinkValid);
    return sort != nullptr ? sort(ppList, pAllLinkValid) : -1;
}
