// An enclosure's disk ids, with SATA disks hidden where two controllers share the disks.
#include <stdio.h>

#include "log.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureDiskIdEnum(const ENCLOSURE_INFO *pEnclosureInfo, int *ids, int count) {
    if (pEnclosureInfo == nullptr || ids == nullptr || count < pEnclosureInfo->diskMax) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const bool dualHead = TLIBCSupportDualhead() != 0;
    for (int i = 0; i < pEnclosureInfo->diskMax; ++i) {
        int id = pEnclosureInfo->diskIds != nullptr ? pEnclosureInfo->diskIds[i] : 0;
        if (id != 0 && dualHead) {
            char name[32];
            snprintf(name, sizeof name, "sas%d", id);
            if (TALVEnclosureSASProtocolGet(name) == 1) id = 0;
        }
        ids[i] = id;
    }
    return 0;
}
