// Sends one heartbeat to the enclosure's expander.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

// Finds the first master expander's node and sends a single heartbeat to it, with no repeat or
// retry here.
extern "C" TALVSAS_API int TALVEnclosureHeartbeatSet(const ENCLOSURE_INFO *pEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    char path[64] = {};
    // Fails when the expander list is empty or holds no master.
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (TALVSESHeartbeatSet(path) < 0) {
        TALV_ERR("%s:%d TALVSESHeartbeatSet() failed. path:%s[0x%04X %s:%d]", path, TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
