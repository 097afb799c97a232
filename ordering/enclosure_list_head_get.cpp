// The head of the chain: where the walk along the cabling starts.
#include "log.h"
#include "talvsas.h"

extern "C" TALVSAS_API ENCLOSURE_LIST *TALVEnclosureListHeadGet(ENCLOSURE_LIST *pList, int /*reserved*/) {
    if (pList == nullptr) {
        TALV_ERR("%s:%d Error parameter for EncHeadGet()");
        return nullptr;
    }
    for (ENCLOSURE_LIST *node = pList; node != nullptr; node = node->next) {
        ENCLOSURE_INFO *rec = node->info;
        if (rec == nullptr) continue;
        if (TALVEnclosureIsInternal(rec) == 1) return node;
        int n = TALVEnclosurePortCountGet(rec);
        if (n == -1) {
            TALV_ERR("%s:%d Fail to TALVEnclosurePortCountGet().");
            return nullptr;
        }
        // Cabled straight to a host adapter without a catalogue row: the first enclosure of the chain.
        for (int i = 0; i < n && rec->widePorts != nullptr; ++i) {
            if (rec->widePorts[i].targetUnique != 0 && rec->widePorts[i].targetPhyUsage == 0) return node;
        }
    }
    return nullptr;
}
