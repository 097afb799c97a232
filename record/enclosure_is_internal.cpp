// Record accessors: whether a record is the head unit.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureIsInternal(const ENCLOSURE_INFO *pEnclosureInfo) {
    if (pEnclosureInfo == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return pEnclosureInfo->isInternal;
}

}  // extern "C"
