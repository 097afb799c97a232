// Reads the heartbeat timer of the enclosure's expander.
#include "device_node.h"
#include "errors.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureHeartbeatTimerGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pTimer) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pTimer == nullptr, -1);
    talv::sysfs::Path path;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, path) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    if (TALVSESHeartbeatTimerGet(path.c_str(), pTimer) < 0) {
        TALV_ERR("%s:%d TALVSESHeartbeatTimerGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
