// Sends one heartbeat to the enclosure's expander.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureHeartbeatSet(const ENCLOSURE_INFO *pEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    return TALV_SES_CALL_PATH(pEnclosureInfo, TALVSESHeartbeatSet);
}
