// Record accessors: the wide port count of a record.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosurePortCountGet(const ENCLOSURE_INFO *pEnclosureInfo) {
    if (pEnclosureInfo == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return pEnclosureInfo->widePortNumber;
}

}  // extern "C"
