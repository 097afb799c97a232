// Record accessors: the power supply count of a record.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosurePowerCountGet(const ENCLOSURE_INFO *pEnclosureInfo) {
    if (pEnclosureInfo == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return pEnclosureInfo->powerCount;
}

}  // extern "C"
