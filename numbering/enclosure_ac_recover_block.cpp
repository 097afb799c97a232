// The "ac_recover_block" setting: on a Talvoryn-U01 head, recovery after a power loss is blocked
// as soon as one expansion unit is not a Talvoryn-U02.
#include "catalogue/model_traits.h"
#include "errors.h"
#include "guards.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

constexpr const char kSetting[] = "ac_recover_block";
using talv::catalogue::model_traits;

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureACRecoverBlock(int *pBlocked) {
    TALV_ERR_RETURN_IF(pBlocked == nullptr, -1, "%s:%d Wrong param");
    talv::EncList held;
    TALV_ERR_RETURN_IF(TALVEnclosureListEnum(held.out()) != 0, -1, "%s:%d TALVEnclosureListEnum() failed.");
    ENCLOSURE_INFO *head = nullptr;
    // No enclosure at all is no head unit.
    TALV_ERR_RETURN_IF(held && TALVEnclosureGetInternal(held.get(), &head) != 0, -1,
                       "%s:%d TALVEnclosureGetInternal() failed.");
    if (head == nullptr || model_traits(head->modelId).acRecover != talv::catalogue::kAcRecoverDecides) return 0;

    int blocked = 0;
    for (const ENCLOSURE_LIST *node = held.get(); node != nullptr; node = node->next) {
        const ENCLOSURE_INFO *rec = node->info;
        if (rec != nullptr && rec->isInternal != 1 &&
            model_traits(rec->modelId).acRecover != talv::catalogue::kAcRecoverKeeps) {
            blocked = 1;
            break;
        }
    }
    *pBlocked = blocked;
    if (TLIBCINFOSetKeyValue(kSetting, blocked != 0 ? "yes" : "no") < 0) return -1;
    return 0;
}
