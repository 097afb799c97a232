// Reads an EEPROM string of the enclosure.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureEepromStrGet(const ENCLOSURE_INFO *pEnclosureInfo, char *szBuf, int len,
                                                     int *pOut) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || szBuf == nullptr || pOut == nullptr, -1);
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    // Only 0 is a successful read; any other result, positive ones included, is a failure.
    if (TALVSESSendStrInDiag(path, szBuf, len, pOut) != 0) {
        TALV_ERR("%s:%d TALVSESSendStrInDiag() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
