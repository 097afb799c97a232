// Enclosure lists: appending a node (and whatever tail it carries).
#include "log.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureListAdd(ENCLOSURE_LIST **ppHead, ENCLOSURE_LIST *pNode) {
    if (ppHead == nullptr || pNode == nullptr) {
        TALV_ERR("%s:%d Error parameter for TALVEnclosureListAdd()");
        return -1;
    }
    if (*ppHead == nullptr) {
        *ppHead = pNode;
        return 0;
    }
    ENCLOSURE_LIST *last = *ppHead;
    while (last->next != nullptr) last = last->next;
    last->next = pNode;
    return 0;
}

}  // extern "C"
