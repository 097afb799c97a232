// Whether the partner module of the enclosure is present, as its enclosure services report it.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureCheckPartnerModuleGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pState) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pState == nullptr, -1);
    return TALV_SES_CALL(pEnclosureInfo, TALVSESCheckPartnerModuleGet, pState);
}
