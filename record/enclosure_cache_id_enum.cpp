// Record accessors: the cache slots.
#include <string.h>

#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureCacheIdEnum(const ENCLOSURE_INFO *pEnclosureInfo, int *cacheIds, int length) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || cacheIds == nullptr, -1);
    if (pEnclosureInfo->cacheMax < 1 || pEnclosureInfo->cacheIds == nullptr) return -1;
    TALV_BAD_PARAM_IF(length < pEnclosureInfo->cacheMax, -1);
    memcpy(cacheIds, pEnclosureInfo->cacheIds, static_cast<size_t>(pEnclosureInfo->cacheMax) * sizeof(int));
    return 0;
}

// 1 when the disk sits in a cache slot. Disk ID 0 names no disk, so it never matches an empty slot.
TALVSAS_API int TALVEnclosureIsDiskCache(const ENCLOSURE_INFO *pEnclosureInfo, int diskId) {
    if (pEnclosureInfo == nullptr || pEnclosureInfo->cacheIds == nullptr || diskId == 0) return 0;
    for (int i = 0; i < pEnclosureInfo->cacheMax; ++i) {
        if (pEnclosureInfo->cacheIds[i] == diskId) return 1;
    }
    return 0;
}

}  // extern "C"
