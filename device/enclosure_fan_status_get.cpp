// Status of the enclosure's fans (0 is a failed fan).
#include "errors.h"
#include "talvses.h"
#include "talvsas.h"

// Asks the handler device for all fan states in one call; internal units are not refused here,
// unlike in the speed queries.
extern "C" TALVSAS_API int TALVEnclosureFanStatusGet(const ENCLOSURE_INFO *pEnclosureInfo, int *status, int count) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || count < pEnclosureInfo->fanCount || status == nullptr, -1);
    // The longest result is "/dev/" plus 31 characters and a terminator, 37 bytes, so 64 suffice.
    char path[64] = {};
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, path, sizeof path) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (TALVSESFanStatusGet(path, status, count) < 0) {
        TALV_ERR("%s:%d TALVSESFanStatusGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
