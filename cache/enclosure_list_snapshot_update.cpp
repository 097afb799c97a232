// Writes the list snapshot: a fresh serialized list (or one the caller holds), put in place by a
// rename so that readers see the previous or the new snapshot, never a partial one.
#include "cache/list_block.h"
#include "errors.h"
#include "guards.h"
#include "log.h"
#include "state_paths.h"
#include "talvsas.h"

namespace {

int publish_block(const ENCLOSURE_LIST *block, int length) {
    const talv::cache::Publication publication{TALV_UNIT, TALV_PATH_SNAPSHOT, TALV_PATH_SNAPSHOT_TMP,
                                               TALV_PATH_SNAPSHOT_LOCK, nullptr};
    return talv::cache::publish(publication, block, static_cast<size_t>(length));
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureListShapShotUpdate(void) {
    talv::EncList block;
    const int length = talv::cache::file_form_list(block, TALV_UNIT, "ENCLOSURE_LIST");
    if (length < 0) return -1;
    return publish_block(block.get(), length);
}

extern "C" TALVSAS_API int TALVEnclosureListSnapShotUpdateFromList(const ENCLOSURE_LIST *pList) {
    TALV_BAD_PARAM_IF(pList == nullptr, -1);
    talv::EncList block;
    const int length = talv::cache::file_form_of(pList, block, TALV_UNIT, "ENCLOSURE_LIST");
    if (length < 0) return -1;
    return publish_block(block.get(), length);
}
