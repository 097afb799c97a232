// Record accessors: the model text.
#include <stdio.h>

#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureModelGet(const ENCLOSURE_INFO *pEnclosureInfo, char *szBuf, int size) {
    // A negative size would read as a huge buffer: refused like a missing one.
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || szBuf == nullptr || size < 0, -1);
    snprintf(szBuf, static_cast<size_t>(size), "%.*s", static_cast<int>(sizeof pEnclosureInfo->model),
             pEnclosureInfo->model);
    return 0;
}

}  // extern "C"
