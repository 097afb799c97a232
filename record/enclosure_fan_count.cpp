// Record accessors: the fan count of a record.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureFanCount(const ENCLOSURE_INFO *pEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    return pEnclosureInfo->fanCount;
}

}  // extern "C"
