// Record accessors: the enclosure identity.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureUniqueGet(const ENCLOSURE_INFO *pEnclosureInfo, uint64_t *pUnique) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pUnique == nullptr, -1);
    *pUnique = pEnclosureInfo->unique;
    return 0;
}

}  // extern "C"
