// Reads the heartbeat timer of the enclosure's expander.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureHeartbeatTimerGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pTimer) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pTimer == nullptr, -1);
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (TALVSESHeartbeatTimerGet(path, pTimer) < 0) {
        TALV_ERR("%s:%d TALVSESHeartbeatTimerGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
