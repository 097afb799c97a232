// Enclosure lookups: the head unit's record.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureGetInternal(ENCLOSURE_LIST *pEnclosureList, ENCLOSURE_INFO **ppEnclosureInfo) {
    if (pEnclosureList == nullptr || ppEnclosureInfo == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    *ppEnclosureInfo = nullptr;
    for (ENCLOSURE_LIST *node = pEnclosureList; node != nullptr; node = node->next) {
        if (node->info != nullptr && node->info->isInternal != 0) {
            *ppEnclosureInfo = node->info;
            break;
        }
    }
    return 0;
}

}  // extern "C"
