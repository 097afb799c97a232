// Record accessors: the enclosure identity.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureUniqueGet(const ENCLOSURE_INFO *pEnclosureInfo, uint64_t *pUnique) {
    if (pEnclosureInfo == nullptr || pUnique == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    *pUnique = pEnclosureInfo->unique;
    return 0;
}

}  // extern "C"
