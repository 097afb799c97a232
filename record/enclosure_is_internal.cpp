// Record accessors: whether a record is the head unit.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureIsInternal(const ENCLOSURE_INFO *pEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    return pEnclosureInfo->isInternal;
}

}  // extern "C"
