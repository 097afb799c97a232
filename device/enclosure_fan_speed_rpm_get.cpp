// Speeds of the enclosure's fans in revolutions per minute.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureFanSpeedRPMGet(const ENCLOSURE_INFO *pEnclosureInfo, int *rpms, int count) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || rpms == nullptr || count < pEnclosureInfo->fanCount, -1);
    if (pEnclosureInfo->isInternal != 0) {
        TALV_ERR("%s:%d Internal expander shouldn't handle fans. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (TALVSESFanSpeedRPMGet(path, rpms, count) < 0) {
        TALV_ERR("%s:%d TALVSESFanSpeedRPMGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
