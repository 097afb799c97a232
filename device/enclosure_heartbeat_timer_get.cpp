// Reads the heartbeat timer of the enclosure's expander.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureHeartbeatTimerGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pTimer) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pTimer == nullptr, -1);
    return TALV_SES_CALL(pEnclosureInfo, TALVSESHeartbeatTimerGet, pTimer);
}
