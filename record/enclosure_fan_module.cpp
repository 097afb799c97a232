// Record accessors: fan modules.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureFanModuleCount(const ENCLOSURE_INFO *pEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    return pEnclosureInfo->fanModuleCount;
}

// A flag: a missing record answers 0, not -1.
TALVSAS_API int TALVEnclosureIsFanModulized(const ENCLOSURE_INFO *pEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, 0);
    return pEnclosureInfo->fanModuleCount > 0 ? 1 : 0;
}

}  // extern "C"
