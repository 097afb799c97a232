// Status of the enclosure's fans (0 is a failed fan).
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureFanStatusGet(const ENCLOSURE_INFO *pEnclosureInfo, int *status, int count) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || count < pEnclosureInfo->fanCount || status == nullptr, -1);
    return TALV_SES_CALL(pEnclosureInfo, TALVSESFanStatusGet, status, count);
}
