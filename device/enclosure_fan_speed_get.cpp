// Speed levels of the enclosure's fans.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureFanSpeedGet(const ENCLOSURE_INFO *pEnclosureInfo, int *speeds, int count) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || speeds == nullptr || count < pEnclosureInfo->fanCount, -1);
    if (TALV_SES_INTERNAL_REFUSED(pEnclosureInfo, "fans")) return -1;
    return TALV_SES_CALL(pEnclosureInfo, TALVSESFanSpeedGet, speeds, count);
}
