// Record accessors: the power supply count of a record.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosurePowerCountGet(const ENCLOSURE_INFO *pEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    return pEnclosureInfo->powerCount;
}

}  // extern "C"
