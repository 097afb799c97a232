// Which ordering fits the chain: chosen by the model of the list's head.
#include "log.h"
#include "talvsas.h"

extern "C" TALVSAS_API TALV_ENCLOSURE_LIST_SORT_FUNC TALVEnclosureListSortFunctionGet(ENCLOSURE_LIST *pList) {
    ENCLOSURE_LIST *head = TALVEnclosureListHeadGet(pList, 0);
    if (head == nullptr || head->info == nullptr) {
        TALV_ERR("%s:%d Can not find enclosure list's head");
        return nullptr;
    }
    const int modelId = head->info->modelId;
    switch (modelId) {
        case 1: case 4: case 8: case 12: case 13: case 14: case 15: case 16:
        case 18: case 19: case 20: case 21: case 22: case 23: case 27:
            return TALVEnclosureListSortDualLink;
        case 3: case 7:
            return TALVEnclosureListSortMarrowfen;
        case 5:
            return TALVEnclosureListSortDualChain;
        default:
            TALV_ERR("%s:%d Unknown model id as head %d", modelId);
            return nullptr;
    }
}
