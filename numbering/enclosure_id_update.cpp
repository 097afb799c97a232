// The enclosure ID mapping file, rebuilt whole from the ordered list: every unit is shown its ID,
// the new mapping is built in memory under the mapping lock and written with one durable replace
// (the temporary file, synced, renamed over the mapping, the folder synced), so readers see the
// old mapping or the new one, never a part, and a rebuild costs one rename however long the chain.
#include <errno.h>
#include <stdio.h>

#include "durable_file.h"
#include "errors.h"
#include "guards.h"
#include "id_mapping.h"
#include "oom_watch.h"
#include "root.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

constexpr const char kMappingFile[] = TALV_PATH_ID_MAPPING;
constexpr const char kMappingTmp[] = TALV_PATH_ID_MAPPING_TMP;

bool is_head(const ENCLOSURE_INFO *rec) { return TALVEnclosureIsInternal(rec) == 1; }

// The first node that holds a record, or NULL.
const ENCLOSURE_LIST *first_record(const ENCLOSURE_LIST *list) {
    for (; list != nullptr; list = list->next) {
        if (list->info != nullptr) return list;
    }
    return nullptr;
}

}  // namespace

namespace talv::numbering {

int map_ordered_list(const ENCLOSURE_LIST *list, MappingText *mapping) {
    talv::mem::OomWatch caps;
    const bool multipath = caps([] { return TLIBCSupportMultipath(); }) != 0;
    if (caps.seen()) return -1;
    const ENCLOSURE_LIST *first = first_record(list);
    if (first == nullptr) return 0;
    int c = is_head(first->info) ? 0 : 1;
    for (const ENCLOSURE_LIST *node = first; node != nullptr; node = node->next) {
        const ENCLOSURE_INFO *rec = node->info;
        if (rec == nullptr) continue;
        int id = 0;
        if (is_head(rec) && c != 0) {
            id = 0;
        } else if (!multipath) {
            id = c++;
        } else {
            if (!is_head(rec) && TALVEnclosureGetIndexFromRecordByUnique(rec->unique, &c) != 0) return -1;
            id = c;
        }
        if (show_and_map(rec, id, mapping) != 0) return -1;
    }
    return 0;
}

}  // namespace talv::numbering

namespace {

// The rebuild from the ordered list `held`, under the mapping lock the caller holds.
int rebuild(const ENCLOSURE_LIST *held) {
    // A leftover of a rebuild that failed: never part of this mapping.
    if (talv::root::remove(kMappingTmp) != 0 && errno != ENOENT) {
        TALV_ERR("%s:%d TALVSAS: Fail to remove %s. err=%m", kMappingTmp);
        return -1;
    }
    const ENCLOSURE_LIST *first = first_record(held);
    if (first == nullptr) return 0;  // no enclosure: the mapping stays as it is
    TALV_ERR_RETURN_IF(held->notReady != 0, -1, "%s:%d Enclosure is not totally ready, retry next run!");
    if (is_head(first->info) && first_record(first->next) == nullptr) return 0;  // the head unit alone

    talv::numbering::MappingText mapping(kMappingTmp);
    if (talv::numbering::map_ordered_list(held, &mapping) != 0) return -1;
    talv::durable::Options how;
    how.temp = talv::durable::Temp::Fixed;
    how.fixed_temp = kMappingTmp;
    talv::durable::Failure why;
    if (talv::durable::replace(kMappingFile, mapping.data(), mapping.size(), how, &why) != 0) {
        switch (why.step) {
        case talv::durable::Step::Folder:
            TALV_ERR("%s:%d Fail to sync the folder of %s. err=%m", kMappingFile);
            break;
        case talv::durable::Step::Rename:
            TALV_ERR("%s:%d Fail to rename %s to %s", kMappingTmp, kMappingFile);
            break;
        default:
            TALV_ERR("%s:%d TALVSAS: Fail to write %s. err=%m", kMappingTmp);
            break;
        }
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureIdMappingUpdate(void) {
    talv::LockHandle lock(TALVEnclosureReadWriteLockGet(TALV_PATH_ID_MAPPING_LOCK));
    TALV_ERR_RETURN_IF(!lock.held(), -1, "%s:%d TALVSAS: lock error");
    talv::EncList held;
    int allLinkValid = 0;
    if (TALVEnclosureEnumByValidLink(held.out(), &allLinkValid) != 0) return -1;
    return rebuild(held.get());
}

TALVSAS_API int TALVEnclosureIdMappingUpdateFromList(const ENCLOSURE_LIST *pList) {
    talv::LockHandle lock(TALVEnclosureReadWriteLockGet(TALV_PATH_ID_MAPPING_LOCK));
    TALV_ERR_RETURN_IF(!lock.held(), -1, "%s:%d TALVSAS: lock error");
    return rebuild(pList);
}

TALVSAS_API int TALVEnclosureIdClearAll(void) {
    if (talv::root::remove(kMappingFile) != 0) {
        if (errno != ENOENT) TALV_ERR("%s:%d TALVSAS: Fail to remove %s. err=%m", kMappingFile);
        return -1;
    }
    return 0;
}

}  // extern "C"
