// Arms and resets the heartbeat timer of the enclosure's expander.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

namespace {

// Sends `timeout` (0 resets) to the handler device.
int heartbeat_timer_send(const ENCLOSURE_INFO *pEnclosureInfo, int timeout) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    int ret = TALVSESHeartbeatTimerSet(path, timeout);
    if (ret < 0) {
        TALV_ERR("%s:%d TALVSESHeartbeatTimerSet() failed. path:%s timeout:%d[0x%04X %s:%d]", path, timeout,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureHeartbeatTimerSet(const ENCLOSURE_INFO *pEnclosureInfo, int timeout) {
    if (timeout <= 0) {
        TALV_ERR("%s:%d Invalid timeout value");
        return -1;
    }
    return heartbeat_timer_send(pEnclosureInfo, timeout);
}

TALVSAS_API int TALVEnclosureHeartbeatReest(const ENCLOSURE_INFO *pEnclosureInfo) {
    return heartbeat_timer_send(pEnclosureInfo, 0);
}

}  // extern "C"
