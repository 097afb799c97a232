// The trailer that identifies the layout of a serialized enclosure list.
#include <string.h>

#include "errors.h"
#include "talvsas.h"

extern "C" {

// Holds the one trailer value that serialization appends to a block, and compares a block's
// trailer with it before the block is converted.
const ENC_CACHE_VER_INFO gEncCacheVerInfo = {
    {'T', 'a', 'L', 'v', 'O', 'r', 'Y', 'n'},
    {0, 624, 2},
    {'n', 'Y', 'r', 'O', 'v', 'L', 'a', 'T'},
    0,
};

TALVSAS_API const ENC_CACHE_VER_INFO *TALVEnclosureCacheVerInfoGet(void) { return &gEncCacheVerInfo; }

TALVSAS_API int TALVEnclosureCacheVerInfoCmp(const ENC_CACHE_VER_INFO *pEncCacheVerInfo) {
    if (pEncCacheVerInfo == nullptr) {
        TALV_ERR("%s:%d Invaild Argument (%s)=[%d]\n", "((void *)0) != pEncCacheVerInfo", 0);
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    // Zero means every byte agrees; on any other result TALVEnclosureListGetFromFile enumerates
    // afresh.
    return memcmp(pEncCacheVerInfo, &gEncCacheVerInfo, sizeof gEncCacheVerInfo);
}

}  // extern "C"
