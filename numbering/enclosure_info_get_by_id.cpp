// Finding the record of a list that carries a given enclosure ID.
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureGetByEnclosureId(ENCLOSURE_LIST *pEnclosureList, int id, int ignored,
                                                         ENCLOSURE_INFO **ppEnclosureInfo) {
    (void)ignored;
    TALV_BAD_PARAM_IF(pEnclosureList == nullptr || ppEnclosureInfo == nullptr || id < 0, -1);
    bool endsOnRecord = false;
    for (ENCLOSURE_LIST *node = pEnclosureList; node != nullptr; node = node->next) {
        ENCLOSURE_INFO *rec = node->info;
        endsOnRecord = rec != nullptr;
        if (rec == nullptr) continue;
        int recId = -1;
        // A record whose ID cannot be read never matches.
        if (TALVEnclosureIdGet(rec, &recId) != 0) continue;
        if (recId == id) {
            *ppEnclosureInfo = rec;
            return 0;
        }
    }
    if (!endsOnRecord) {
        *ppEnclosureInfo = nullptr;
        return 0;
    }
    TALV_ERR("%s:%d failed to find matching enclosure of id :%d[0x%04X %s:%d]", id, TALV_ERR_TAIL_ARGS);
    return -1;
}
