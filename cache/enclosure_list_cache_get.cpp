// The published enclosure list, published first when there is none yet.
#include <sys/stat.h>

#include "errors.h"
#include "log.h"
#include "root.h"
#include "state_paths.h"
#include "talvsas.h"

namespace {
constexpr const char kCache[] = TALV_PATH_LIST_CACHE;
}

extern "C" {

TALVSAS_API int TALVEnclosureListCacheGet(ENCLOSURE_LIST **ppList) {
    TALV_BAD_PARAM_IF(ppList == nullptr, -1);
    struct stat st {};
    if (talv::root::stat(kCache, &st) != 0) {
        (void)TALVEnclosureListCacheUpdate();
        // This second stat decides, not the update's return value: a list that another process
        // published meanwhile is still served when the update here failed.
        if (talv::root::stat(kCache, &st) != 0) {
            TALV_ERR("%s:%d Failed to stat shared status file.");
            *ppList = nullptr;
            return -1;
        }
    }
    // For a file cut short or of another layout this returns a fresh enumeration instead; on
    // failure it leaves *ppList null.
    return TALVEnclosureListGetFromFile(ppList, kCache);
}

TALVSAS_API int TALVEnclosureListCacheFree(ENCLOSURE_LIST *pList) {
    TALVEnclosureListFree(pList);
    return 0;
}

}  // extern "C"
