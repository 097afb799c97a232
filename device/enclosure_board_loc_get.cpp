// Board location of an enclosure, as its enclosure services report it.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureBoardLocGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pLocation) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pLocation == nullptr, -1);
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (TALVSESBoardLocGet(path, pLocation) < 0) {
        TALV_ERR("%s:%d TALVSESBoardLocGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
