// Mutes the buzzer of an expansion unit.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureBuzzerMute(const ENCLOSURE_INFO *pEnclosureInfo, int first, int second) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    if (TALV_SES_INTERNAL_REFUSED(pEnclosureInfo, "buzzers")) return -1;
    return TALV_SES_CALL(pEnclosureInfo, TALVSESBuzzerMute, first, second);
}
