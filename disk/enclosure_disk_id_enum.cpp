// An enclosure's disk ids, with SATA disks hidden where two controllers share the disks.
#include <stdio.h>

#include "errors.h"
#include "oom_watch.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureDiskIdEnum(const ENCLOSURE_INFO *pEnclosureInfo, int *ids, int count) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || ids == nullptr || count < pEnclosureInfo->diskMax, -1);
    // A lookup that ran out of memory cannot tell a SATA disk: the copy would be wrong.
    talv::mem::OomWatch watch;
    const bool dualHead = watch([] { return TLIBCSupportDualhead(); }) != 0;
    if (watch.seen()) return -1;
    for (int i = 0; i < pEnclosureInfo->diskMax; ++i) {
        int id = pEnclosureInfo->diskIds != nullptr ? pEnclosureInfo->diskIds[i] : 0;
        if (id != 0 && dualHead) {
            char name[32];
            snprintf(name, sizeof name, "sas%d", id);
            if (watch([&] { return TALVEnclosureSASProtocolGet(name); }) == 1) id = 0;
            if (watch.seen()) return -1;
        }
        ids[i] = id;
    }
    return 0;
}
