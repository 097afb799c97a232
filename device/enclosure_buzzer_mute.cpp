// Mutes the buzzer of an expansion unit.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureBuzzerMute(const ENCLOSURE_INFO *pEnclosureInfo, int first, int second) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    if (pEnclosureInfo->isInternal != 0) {
        TALV_ERR("%s:%d Internal expander shouldn't handle buzzers. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (TALVSESBuzzerMute(path, first, second) < 0) {
        TALV_ERR("%s:%d TALVSESBuzzerMute() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
