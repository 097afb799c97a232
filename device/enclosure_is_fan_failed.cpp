// Whether any fan of the enclosure has failed, from the per-fan status.
#include "alloc.h"
#include "guards.h"
#include "log.h"
#include "talvsas.h"

// Reduces the per-fan status array to one flag: statuses 1, 0, 1 give 1. The flag is written only
// when the call returns 0.
extern "C" TALVSAS_API int TALVEnclosureIsFanFailed(const ENCLOSURE_INFO *pEnclosureInfo, int *pFailed) {
    if (pEnclosureInfo == nullptr || pFailed == nullptr) {
        TALV_ERR("%s:%d BAD PARAMETERS");
        return -1;
    }
    const int count = pEnclosureInfo->fanCount;
    if (count < 0) {
        TALV_ERR("%s:%d Negative Fan number");
        return -1;
    }
    // No fans means no failed fan, answered without allocating or asking the device.
    if (count == 0) {
        *pFailed = 0;
        return 0;
    }
    talv::Malloced<int> status(static_cast<int *>(talv::mem::zalloc(static_cast<size_t>(count), sizeof(int))));
    if (!status) {
        TALV_ERR("%s:%d Fail to calloc");
        return -1;
    }
    // The count equals fanCount, so it meets the minimum array size this call demands.
    if (TALVEnclosureFanStatusGet(pEnclosureInfo, status.get(), count) < 0) {
        TALV_ERR("%s:%d Get fan status fail");
        return -1;
    }
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        if (status.get()[i] == 0) failed = 1;
    }
    *pFailed = failed;
    return 0;
}
