// Reads the heartbeat the enclosure's expander has seen.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureHeartbeatGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pHeartbeat) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pHeartbeat == nullptr, -1);
    return TALV_SES_CALL(pEnclosureInfo, TALVSESHeartbeatGet, pHeartbeat);
}
