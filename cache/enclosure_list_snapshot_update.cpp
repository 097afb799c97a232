// Writes the list snapshot: a fresh serialized list, put in place by a rename so that readers see
// the previous or the new snapshot, never a partial one.
#include "cache/list_block.h"
#include "guards.h"
#include "log.h"
#include "state_paths.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureListShapShotUpdate(void) {
    talv::EncList block;
    const int length = talv::cache::file_form_list(block, TALV_UNIT, "ENCLOSURE_LIST");
    if (length < 0) return -1;
    const talv::cache::Publication publication{TALV_UNIT, TALV_PATH_SNAPSHOT, TALV_PATH_SNAPSHOT_TMP,
                                               TALV_PATH_SNAPSHOT_LOCK, nullptr};
    return talv::cache::publish(publication, block.get(), static_cast<size_t>(length));
}
