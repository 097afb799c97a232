// Board location of an enclosure, as its enclosure services report it.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureBoardLocGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pLocation) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pLocation == nullptr, -1);
    return TALV_SES_CALL(pEnclosureInfo, TALVSESBoardLocGet, pLocation);
}
