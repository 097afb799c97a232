// Enclosure lookups: the record of an enclosure identity.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

// Walks the list from the given node and hands back the first record with that identity, still
// owned by the list. No match also returns 0, with a null output.
TALVSAS_API int TALVEnclosureGet(ENCLOSURE_LIST *pEnclosureList, ENCLOSURE_INFO **ppEnclosureInfo, uint64_t unique) {
    TALV_BAD_PARAM_IF(pEnclosureList == nullptr || ppEnclosureInfo == nullptr || unique == 0, -1);
    *ppEnclosureInfo = nullptr;
    for (ENCLOSURE_LIST *node = pEnclosureList; node != nullptr; node = node->next) {
        if (node->info != nullptr && node->info->unique == unique) {
            *ppEnclosureInfo = node->info;
            break;
        }
    }
    return 0;
}

}  // extern "C"
