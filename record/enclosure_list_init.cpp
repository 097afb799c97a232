// Enclosure lists: a new node, and freeing a whole list.
#include <stdlib.h>

#include "alloc.h"
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureListInit(ENCLOSURE_LIST **ppEnclosureList) {
    TALV_BAD_PARAM_IF(ppEnclosureList == nullptr, -1);
    auto *node = static_cast<ENCLOSURE_LIST *>(talv::mem::zalloc(1, sizeof(ENCLOSURE_LIST)));
    if (node == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *ppEnclosureList = node;
    return 0;
}

TALVSAS_API void TALVEnclosureListFree(ENCLOSURE_LIST *pEnclosureList) {
    if (pEnclosureList == nullptr) return;
    // A serialized list is one block owned by its first node: nodes and records lie inside it.
    if (pEnclosureList->isSerialized == 1) {
        free(pEnclosureList);
        return;
    }
    while (pEnclosureList != nullptr) {
        ENCLOSURE_LIST *next = pEnclosureList->next;
        TALVEnclosureInfoFree(pEnclosureList->info);
        free(pEnclosureList);
        pEnclosureList = next;
    }
}

}  // extern "C"
