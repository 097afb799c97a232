// Interim reader of enclosure IDs until the ID mapping unit lands: the ID stored in a serialized
// block, 0 for the head unit, otherwise none.
#include <stdlib.h>

#include "log.h"
#include "talvsas.h"

// Takes the ID from the record's own serialized block when it has one, so no device is selected
// and no mapping file read; a live record that is not internal is looked up by its device name.
extern "C" TALVSAS_API int TALVEnclosureIdGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pId) {
    if (pEnclosureInfo == nullptr || pId == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (pEnclosureInfo->isSerialized != 0) {
        // The ID comes after the record, its arrays and its list images, so their sizes add up to
        // its offset; diskMax 12 and cacheMax 2 contribute 14 ints.
        size_t off = sizeof(ENCLOSURE_INFO) + sizeof(WIDE_PORT_INFO) * pEnclosureInfo->widePortNumber +
                     sizeof(int) * (pEnclosureInfo->diskMax + pEnclosureInfo->cacheMax);
        for (const HBA_INFO *h = pEnclosureInfo->HBAInfoList; h != nullptr; h = h->next) off += sizeof(HBA_INFO);
        for (const EXPANDER_INFO *e = pEnclosureInfo->expanderInfoList; e != nullptr; e = e->next) off += sizeof(EXPANDER_INFO);
        // Copied bytewise because the packed pieces need not leave the ID aligned.
        __builtin_memcpy(pId, reinterpret_cast<const char *>(pEnclosureInfo) + off, sizeof *pId);
        return 0;
    }
    if (pEnclosureInfo->isInternal == 1) {
        *pId = 0;
        return 0;
    }
    char dev[64], value[32];
    if (TALVEnclosureHandlerSelect(pEnclosureInfo, dev, sizeof dev) != 0) return -1;
    if (TLIBCFileGetKeyValue("/run/talvsas/sas_enclosure_id_mapping", dev, value, sizeof value, 0) <= 0) return -1;
    *pId = atoi(value);
    return 0;
}
