// Status of the enclosure's power supplies.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosurePowerStatusGet(const ENCLOSURE_INFO *pEnclosureInfo, int *status, int count) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || count < pEnclosureInfo->powerCount || status == nullptr, -1);
    if (TALV_SES_INTERNAL_REFUSED(pEnclosureInfo, "power")) return -1;
    return TALV_SES_CALL(pEnclosureInfo, TALVSESRedundantPowerStatusGet, status, count);
}
