// Dual-chain ordering: two chains ordered one after the other, the second appended to the first.
#include "log.h"
#include "oom_watch.h"
#include "sorting.h"
#include "talvsas.h"

namespace {

// Moves the nodes of `second` to the tail of `first` until one of them is already in `first`
// or cannot be read; what stays in `second` is freed.
void append_second_chain(ENCLOSURE_LIST **first, ENCLOSURE_LIST *second) {
    while (second != nullptr) {
        ENCLOSURE_LIST *node = second;
        if (node->info == nullptr) {
            TALV_ERR("%s:%d failed to get enclosure info on the second chain");
            break;
        }
        uint64_t unique = 0;
        if (TALVEnclosureUniqueGet(node->info, &unique) != 0) {
            TALV_ERR("%s:%d failed to get enclosure unique on the second chain");
            break;
        }
        ENCLOSURE_INFO *same = nullptr;
        if (TALVEnclosureGet(*first, &same, unique) != 0 || same != nullptr) {
            TALV_ERR("%s:%d find same enclosure %llx in first chain, probably unsupported topology",
                     static_cast<unsigned long long>(unique));
            break;
        }
        if (TALVEnclosureListRemove(&second, node) != 0) break;
        if (TALVEnclosureListAdd(first, node) != 0) {
            TALVEnclosureListFree(node);
            break;
        }
    }
    TALVEnclosureListFree(second);
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureListSortDualChain(ENCLOSURE_LIST **ppList, int *pAllLinkValid) {
    talv::ordering::ReadCache e;
    return talv::ordering::sort_dual_chain(&e, ppList, pAllLinkValid);
}

int talv::ordering::sort_dual_chain(ReadCache *e, ENCLOSURE_LIST **ppList, int *pAllLinkValid) {
    if (ppList == nullptr) {
        TALV_ERR("%s:%d Error parameter for TALVEnclosureListSortDualChain()");
        return -1;
    }
    if (*ppList == nullptr || pAllLinkValid == nullptr) {
        TALV_ERR("%s:%d Error parameter for TALVEnclosureListSortDualChain()");
        TALVEnclosureListFree(*ppList);
        *ppList = nullptr;
        return -1;
    }

    ENCLOSURE_LIST *first = nullptr;
    int ret = sort_dual_link_get(e, ppList, &first, pAllLinkValid, 0);
    if (*ppList != nullptr && first != nullptr) {
        ENCLOSURE_LIST *second = nullptr;
        int secondValid = 1;
        // A second chain that is not there is no fault; one lost for want of memory is.
        talv::mem::OomWatch watch;
        (void)watch([&] { return sort_dual_link_get(e, ppList, &second, &secondValid, 1); });
        if (watch.seen()) {
            TALVEnclosureListFree(second);
            second = nullptr;
            ret = -1;
        }
        if (second != nullptr) {
            if (secondValid == 0) *pAllLinkValid = 0;
            append_second_chain(&first, second);
        }
    }
    TALVEnclosureListFree(*ppList);
    *ppList = first;
    return ret;
}
