// Sets the speed level of every fan of an expansion unit, fan 1 first.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureFanSpeedSet(const ENCLOSURE_INFO *pEnclosureInfo, int level) {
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
    // Fans already set keep their new level when a later one fails.
    for (int fan = 1; fan <= pEnclosureInfo->fanCount; ++fan) {
        if (TALVSESFanSpeedSet(path, fan, level) < 0) {
            TALV_ERR("%s:%d TALVSESFanSpeedSet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
            return -1;
        }
    }
    return 0;
}
