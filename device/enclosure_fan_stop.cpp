// Stops every fan of an expansion unit, fan 1 first.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureFanStop(const ENCLOSURE_INFO *pEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    if (pEnclosureInfo->isInternal != 0) {
        TALV_ERR("%s:%d Internal expander shouldn't handle fans. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    for (int fan = 1; fan <= pEnclosureInfo->fanCount; ++fan) {
        if (TALVSESFanStop(path, fan) < 0) {
            TALV_ERR("%s:%d TALVSESFanStop() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
            return -1;
        }
    }
    return 0;
}
