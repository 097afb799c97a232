// State of the enclosure's button.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureButtonDetectGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pState) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pState == nullptr, -1);
    return TALV_SES_CALL(pEnclosureInfo, TALVSESButtonDetectGet, pState);
}
