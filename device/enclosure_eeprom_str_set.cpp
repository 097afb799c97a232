// Writes an EEPROM string of the enclosure.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureEepromStrSet(const ENCLOSURE_INFO *pEnclosureInfo, const char *szStr, int len) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || szStr == nullptr, -1);
    return TALV_SES_CALL_PATH(pEnclosureInfo, TALVSESSendStrOutDiag, szStr, len);
}
