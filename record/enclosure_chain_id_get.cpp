// Record accessors: the chain number.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureChainIdGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pChainId) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pChainId == nullptr, -1);
    *pChainId = pEnclosureInfo->chainId;
    return 0;
}

}  // extern "C"
