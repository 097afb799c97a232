// Writes the list snapshot TALV_PATH_SNAPSHOT: a fresh serialized list, put in place by
// a rename so that readers see the previous or the new snapshot, never a partial one.
#include "cache/list_block.h"
#include "guards.h"
#include "log.h"
#include "state_paths.h"
#include "talvsas.h"

namespace {

constexpr const char kSnapshot[] = TALV_PATH_SNAPSHOT;
constexpr const char kTemp[] = TALV_PATH_SNAPSHOT_TMP;

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureListShapShotUpdate(void) {
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) return -1;
    talv::EncList block;
    const int length = TALVEnclosureSerializedListGet(block.out());
    if (length < 0) {
        TALV_ERR("%s:%d failed to get serialized ENCLOSURE_LIST");
        return -1;
    }
    if (TALVEnclosureListTransferToWrite(block.get()) != 0) {
        TALV_ERR("%s:%d failed to tranfer list into file format");
        return -1;
    }
    const talv::cache::Publication publication{TALV_UNIT, kSnapshot, kTemp, nullptr};
    return talv::cache::publish(publication, block.get(), static_cast<size_t>(length));
}
