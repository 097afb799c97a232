// Status of the enclosure's power supplies.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosurePowerStatusGet(const ENCLOSURE_INFO *pEnclosureInfo, int *status, int count) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || count < pEnclosureInfo->powerCount || status == nullptr, -1);
    if (pEnclosureInfo->isInternal != 0) {
        TALV_ERR("%s:%d Internal expander shouldn't handle power. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (TALVSESRedundantPowerStatusGet(path, status, count) < 0) {
        TALV_ERR("%s:%d TALVSESRedundantPowerStatusGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
