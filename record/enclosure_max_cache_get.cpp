// Record accessors: the cache slot count of a record.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureMaxCacheGet(const ENCLOSURE_INFO *pEnclosureInfo) {
    if (pEnclosureInfo == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return pEnclosureInfo->cacheMax;
}

}  // extern "C"
