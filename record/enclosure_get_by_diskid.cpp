// Enclosure lookups: the record holding a disk in one of its disk or cache slots.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

// Looks through each record's disk slots and then its cache slots with one shared helper, and
// hands back the first record that holds the disk. The record stays owned by the list. A miss
// returns -1 with a null output.
bool holds(const int *ids, int count, int diskId) {
    if (ids == nullptr) return false;
    for (int i = 0; i < count; ++i) {
        if (ids[i] == diskId) return true;
    }
    return false;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureGetByDiskId(ENCLOSURE_LIST *pEnclosureList, ENCLOSURE_INFO **ppEnclosureInfo, int diskId) {
    // Unused slots hold 0 in a new record, so a search for 0 would match one of them.
    TALV_BAD_PARAM_IF(pEnclosureList == nullptr || ppEnclosureInfo == nullptr || diskId == 0, -1);
    *ppEnclosureInfo = nullptr;
    for (ENCLOSURE_LIST *node = pEnclosureList; node != nullptr; node = node->next) {
        ENCLOSURE_INFO *info = node->info;
        if (info == nullptr) continue;
        if (holds(info->diskIds, info->diskMax, diskId) || holds(info->cacheIds, info->cacheMax, diskId)) {
            *ppEnclosureInfo = info;
            return 0;
        }
    }
    return -1;
}

}  // extern "C"
