// Turns off the front display of an expansion unit.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureDisplayDisable(const ENCLOSURE_INFO *pEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    if (TALV_SES_INTERNAL_REFUSED(pEnclosureInfo, "display")) return -1;
    return TALV_SES_CALL(pEnclosureInfo, TALVSESDisplayDisable);
}
