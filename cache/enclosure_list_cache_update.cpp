// Publishes the ordered enclosure list in the list cache for every process of the appliance, and
// on multipath appliances keeps a copy in the persistent folder for the start-up check of the
// saved topology.
#include "cache/list_block.h"
#include "durable_file.h"
#include "errors.h"
#include "guards.h"
#include "log.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

// The persistent copy of the publication about to be renamed into place, from the bytes the
// publisher wrote; best effort. It is written with the durable replace beside the saved list and
// renamed over it, so that a reader (the start-up check above all) opens the previous copy or
// the new one, whole, and a writer that dies on the way leaves the previous one and a temporary
// named by its process, which the next publication removes. No copy program runs: a copy that
// outlived a killed publisher could still be writing when the next one renames.
void save_persistent_copy(const char *ktemp, const void *data, size_t len, void *) {
    if (TALVEnclosureVarLibFolderCreate() != 0) TALV_ERR("%s:%d TALVEnclosureVarLibFolderCreate Fail");
    if (talv::durable::replace(TALV_PATH_SAVED_LIST, data, len) != 0) {
        TALV_ERR("%s:%d cp failed: Src=%s Dest=%s", ktemp, TALV_PATH_SAVED_LIST);
    }
}

// Publishes a block in the file form: the persistent copy first on multipath appliances.
int publish_block(const ENCLOSURE_LIST *block, int length) {
    // Whether the appliance keeps a persistent copy; an answer lost for want of memory fails the
    // publication rather than skip the copy the next start-up check relies on.
    TLIBCErrSetEx(0, TALV_UNIT, __LINE__);
    const int multipath = TLIBCSupportMultipath();
    if (TLIBCErrGet() == TLIBC_ERR_OUT_OF_MEMORY) return -1;
    const talv::cache::Publication publication{TALV_UNIT, TALV_PATH_LIST_CACHE, TALV_PATH_LIST_CACHE_TMP,
                                               TALV_PATH_LIST_CACHE_LOCK,
                                               multipath != 0 ? save_persistent_copy : nullptr};
    return talv::cache::publish(publication, block, static_cast<size_t>(length));
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureListCacheUpdate(void) {
    talv::EncList block;
    const int length = talv::cache::file_form_list(block, TALV_UNIT, "enclosure list");
    if (length < 0) return -1;
    return publish_block(block.get(), length);
}

extern "C" TALVSAS_API int TALVEnclosureListCacheUpdateFromList(const ENCLOSURE_LIST *pList) {
    TALV_BAD_PARAM_IF(pList == nullptr, -1);
    talv::EncList block;
    const int length = talv::cache::file_form_of(pList, block, TALV_UNIT, "enclosure list");
    if (length < 0) return -1;
    return publish_block(block.get(), length);
}
