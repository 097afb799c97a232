// The "ac_recover_block" setting: on a Talvoryn-U01 head, recovery after a power loss is blocked
// as soon as one expansion unit is not a Talvoryn-U02.
#include "log.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

constexpr const char kSetting[] = "ac_recover_block";
constexpr int kHeadModel = 1;       // Talvoryn-U01
constexpr int kExpansionModel = 2;  // Talvoryn-U02

struct ListHolder {
    ENCLOSURE_LIST *list = nullptr;
    ListHolder() = default;
    ListHolder(const ListHolder &) = delete;
    ListHolder &operator=(const ListHolder &) = delete;
    ~ListHolder() { TALVEnclosureListFree(list); }
};

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureACRecoverBlock(int *pBlocked) {
    if (pBlocked == nullptr) {
        TALV_ERR("%s:%d Wrong param");
        return -1;
    }
    ListHolder held;
    if (TALVEnclosureListEnum(&held.list) != 0) {
        TALV_ERR("%s:%d TALVEnclosureListEnum() failed.");
        return -1;
    }
    ENCLOSURE_INFO *head = nullptr;
    // No enclosure at all is no head unit.
    if (held.list != nullptr && TALVEnclosureGetInternal(held.list, &head) != 0) {
        TALV_ERR("%s:%d TALVEnclosureGetInternal() failed.");
        return -1;
    }
    if (head == nullptr || head->modelId != kHeadModel) return 0;

    int blocked = 0;
    for (const ENCLOSURE_LIST *node = held.list; node != nullptr; node = node->next) {
        const ENCLOSURE_INFO *rec = node->info;
        if (rec != nullptr && rec->isInternal != 1 && rec->modelId != kExpansionModel) {
            blocked = 1;
            break;
        }
    }
    *pBlocked = blocked;
    if (TLIBCINFOSetKeyValue(kSetting, blocked != 0 ? "yes" : "no") < 0) return -1;
    return 0;
}
