// Temperature of the enclosure; the enclosure-services library's result is handed back as it is.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureTempGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pTemperature) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pTemperature == nullptr, -1);
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return TALVSESTempGet(path, pTemperature);
}
