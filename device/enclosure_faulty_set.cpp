// Sets the faulty indication of the enclosure.
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureFaultySet(const ENCLOSURE_INFO *pEnclosureInfo, int faulty) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (TALVSESFaultySet(path, faulty) < 0) {
        TALV_ERR("%s:%d TALVSESFaultySet() failed. path:%s faulty:%d[0x%04X %s:%d]", path, faulty, TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
