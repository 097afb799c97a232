// The handler device of an enclosure: the enclosure-services node of its first master expander.
#include <stdio.h>

#include "errors.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureHandlerSelect(const ENCLOSURE_INFO *pEnclosureInfo, char *szPath, int size) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || szPath == nullptr || size < 1, -1);
    for (const EXPANDER_INFO *exp = pEnclosureInfo->expanderInfoList; exp != nullptr; exp = exp->next) {
        if (exp->isMaster == 0) continue;
        // devNode is a fixed 32-byte field; never read past it even when it lacks a terminator.
        snprintf(szPath, static_cast<size_t>(size), "/dev/%.*s", static_cast<int>(sizeof exp->devNode - 1),
                 exp->devNode);
        return 0;
    }
    return -1;
}
