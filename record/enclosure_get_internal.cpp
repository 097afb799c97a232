// Enclosure lookups: the head unit's record.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

// Hands back the first record flagged as internal, still owned by the list. Finding none also
// returns 0, so callers must test the output pointer as well as the result.
TALVSAS_API int TALVEnclosureGetInternal(ENCLOSURE_LIST *pEnclosureList, ENCLOSURE_INFO **ppEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureList == nullptr || ppEnclosureInfo == nullptr, -1);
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
