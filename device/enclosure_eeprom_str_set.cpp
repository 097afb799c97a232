// Writes an EEPROM string of the enclosure.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureEepromStrSet(const ENCLOSURE_INFO *pEnclosureInfo, const char *szStr, int len) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || szStr == nullptr, -1);
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (TALVSESSendStrOutDiag(path, szStr, len) < 0) {
        TALV_ERR("%s:%d TALVSESSendStrOutDiag() failed. path:%s[0x%04X %s:%d]", path, TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
