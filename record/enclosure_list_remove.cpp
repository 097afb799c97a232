// Enclosure lists: unlinking a node without freeing it.
#include "log.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureListRemove(ENCLOSURE_LIST **ppHead, ENCLOSURE_LIST *pNode) {
    if (ppHead == nullptr || *ppHead == nullptr || pNode == nullptr) {
        TALV_ERR("%s:%d Error parameter for TALVEnclosureListRemove()");
        return -1;
    }
    if (*ppHead == pNode) {
        *ppHead = pNode->next;
        pNode->next = nullptr;
        return 0;
    }
    for (ENCLOSURE_LIST *prev = *ppHead; prev->next != nullptr; prev = prev->next) {
        if (prev->next == pNode) {
            prev->next = pNode->next;
            pNode->next = nullptr;
            return 0;
        }
    }
    return 0;  // not a member: the list stays as it is
}

}  // extern "C"
