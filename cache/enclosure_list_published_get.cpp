// The published enclosure list as it stands: read when there is one, never published here.
#include <sys/stat.h>

#include "errors.h"
#include "root.h"
#include "state_paths.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureListPublishedGet(ENCLOSURE_LIST **ppList) {
    TALV_BAD_PARAM_IF(ppList == nullptr, -1);
    *ppList = nullptr;
    struct stat st {};
    if (talv::root::lstat(TALV_PATH_LIST_CACHE, &st) != 0) return -1;
    return TALVEnclosureListGetFromFile(ppList, TALV_PATH_LIST_CACHE);
}
