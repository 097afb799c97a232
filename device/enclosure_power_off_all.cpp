// The power-off task: every expansion unit of the validated chain, one after another in chain
// order, stopping at the first unit that fails or cannot be switched off.
#include "errors.h"
#include "guards.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosurePowerOffTaskMarrowfen(void) {
    ENCLOSURE_LIST *raw = nullptr;
    int allLinkValid = 0;
    if (TALVEnclosureEnumByValidLink(&raw, &allLinkValid) != 0) {
        TALV_ERR("%s:%d TALVEnclosureEnumByValidLink() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        TALVEnclosureListFree(raw);
        return -1;
    }
    talv::EncList list(raw);
    for (ENCLOSURE_LIST *node = list.get(); node != nullptr; node = node->next) {
        const unsigned long long unique = node->info != nullptr ? node->info->unique : 0;
        ENCLOSURE_INFO *rec = nullptr;
        if (TALVEnclosureGet(node, &rec, unique) != 0 || rec == nullptr) {
            TALV_ERR("%s:%d TALVEnclosureGet() failed. unique:%llx. [0x%04X %s:%d]", unique, TALV_ERR_TAIL_ARGS);
            return -1;
        }
        if (TALVEnclosureIsInternal(rec) == 1) continue;
        if (rec->powerOffSupported != 1) return -1;
        if (TALVEnclosurePowerOffRequest(rec) == -1) {
            TALV_ERR("%s:%d TALVEnclosurePowerOffRequest() failed. unique:%llx. [0x%04X %s:%d]",
                     static_cast<unsigned long long>(rec->unique), TALV_ERR_TAIL_ARGS);
            return -1;
        }
    }
    return 0;
}
