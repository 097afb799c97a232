// Reads an EEPROM string of the enclosure.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureEepromStrGet(const ENCLOSURE_INFO *pEnclosureInfo, char *szBuf, int len,
                                                     int *pOut) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || szBuf == nullptr || pOut == nullptr, -1);
    talv::sysfs::Path path;
    if (!TALV_SES_HANDLER(pEnclosureInfo, path)) return -1;
    // Only 0 is a successful read; any other result, positive ones included, is a failure.
    if (TALVSESSendStrInDiag(path.c_str(), szBuf, len, pOut) != 0) {
        TALV_ERR("%s:%d TALVSESSendStrInDiag() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
