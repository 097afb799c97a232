// Arms and resets the heartbeat timer of the enclosure's expander.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

namespace {

// Sends `timeout` (0 resets) to the handler device.
int heartbeat_timer_send(const ENCLOSURE_INFO *pEnclosureInfo, int timeout) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    talv::sysfs::Path path;
    if (!TALV_SES_HANDLER(pEnclosureInfo, path)) return -1;
    int ret = TALVSESHeartbeatTimerSet(path.c_str(), timeout);
    if (ret < 0) {
        TALV_ERR("%s:%d TALVSESHeartbeatTimerSet() failed. path:%s timeout:%d[0x%04X %s:%d]", path.c_str(), timeout,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

// Accepts positive values only. Since 0 means reset to the shared helper, letting it through would
// turn a request to arm into a reset.
TALVSAS_API int TALVEnclosureHeartbeatTimerSet(const ENCLOSURE_INFO *pEnclosureInfo, int timeout) {
    if (timeout <= 0) {
        TALV_ERR("%s:%d Invalid timeout value");
        return -1;
    }
    return heartbeat_timer_send(pEnclosureInfo, timeout);
}

// Goes to the helper directly, because the public setter refuses the 0 that a reset needs.
TALVSAS_API int TALVEnclosureHeartbeatReest(const ENCLOSURE_INFO *pEnclosureInfo) {
    return heartbeat_timer_send(pEnclosureInfo, 0);
}

}  // extern "C"
