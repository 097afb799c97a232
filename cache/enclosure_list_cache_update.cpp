// Publishes the ordered enclosure list in TALV_PATH_LIST_CACHE for every process of the
// appliance, and on multipath appliances keeps a copy in the persistent folder for the start-up
// check of the saved topology.
#include "cache/list_block.h"
#include "errors.h"
#include "guards.h"
#include "log.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "text_file.h"

namespace {

constexpr const char kCache[] = TALV_PATH_LIST_CACHE;
constexpr const char kTemp[] = TALV_PATH_LIST_CACHE_TMP;
constexpr const char kSaved[] = TALV_PATH_SAVED_LIST;

// The persistent copy of the publication about to be renamed into place; best effort. It is
// written with the durable replace beside the saved list and renamed over it, so that a reader (the
// start-up check above all) opens the previous copy or the new one, whole, and a writer that dies
// on the way leaves the previous one and a temporary named by its process, which the next
// publication removes. No copy program runs: a copy that outlived a killed publisher could still
// be writing when the next one renames.
void save_persistent_copy(const char *ktemp) {
    if (TALVEnclosureVarLibFolderCreate() != 0) TALV_ERR("%s:%d TALVEnclosureVarLibFolderCreate Fail");
    talv::textfile::Buffer data;
    if (talv::textfile::read_file(ktemp, &data) != 0 || talv::textfile::replace(kSaved, data.data, data.len) != 0) {
        TALV_ERR("%s:%d cp failed: Src=%s Dest=%s", ktemp, kSaved);
    }
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureListCacheUpdate(void) {
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) return -1;
    talv::EncList block;
    const int length = TALVEnclosureSerializedListGet(block.out());
    if (length < 0) {
        TALV_ERR("%s:%d failed to get serialized enclosure list");
        return -1;
    }
    if (TALVEnclosureListTransferToWrite(block.get()) != 0) {
        TALV_ERR("%s:%d failed to tranfer list into file format");
        return -1;
    }
    // Whether the appliance keeps a persistent copy; an answer lost for want of memory fails the
    // publication rather than skip the copy the next start-up check relies on.
    TLIBCErrSetEx(0, TALV_UNIT, __LINE__);
    const int multipath = TLIBCSupportMultipath();
    if (TLIBCErrGet() == TLIBC_ERR_OUT_OF_MEMORY) return -1;
    const talv::cache::Publication publication{TALV_UNIT, kCache, kTemp,
                                               multipath != 0 ? save_persistent_copy : nullptr};
    return talv::cache::publish(publication, block.get(), static_cast<size_t>(length));
}
