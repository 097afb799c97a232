// Reads the heartbeat the enclosure's expander has seen.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureHeartbeatGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pHeartbeat) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pHeartbeat == nullptr, -1);
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (TALVSESHeartbeatGet(path, pHeartbeat) < 0) {
        TALV_ERR("%s:%d TALVSESHeartbeatGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
