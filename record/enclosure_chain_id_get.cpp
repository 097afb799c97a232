// Record accessors: the chain number.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureChainIdGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pChainId) {
    if (pEnclosureInfo == nullptr || pChainId == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    *pChainId = pEnclosureInfo->chainId;
    return 0;
}

}  // extern "C"
