// The LEDs of every disk slot of an enclosure, and of the head unit's own bays.
#include <stdio.h>

#include "catalogue/model_traits.h"
#include "errors.h"
#include "guards.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

// Every slot 1..diskMax, occupied or not; stops at the first failure.
int ses_all(ENCLOSURE_INFO *rec, int status, int (*one)(ENCLOSURE_INFO *, int, int)) {
    // A failure leaves the slots before it already changed: if slot 3 fails, 1 and 2 keep the new
    // status and 4 onwards are not tried. With diskMax 0 nothing is sent and the result is 0.
    for (int order = 1; order <= rec->diskMax; ++order) {
        if (one(rec, order, status) < 0) {
            TALV_ERR("%s:%d Set enclosure disk led failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
            return -1;
        }
    }
    return 0;
}

// The head unit's record of a fresh enumeration: 0 with `*rec` set (nullptr when the list holds
// none), or -1 after the log line.
int head_unit(talv::EncList &list, ENCLOSURE_INFO **rec) {
    *rec = nullptr;
    if (TALVEnclosureListEnum(list.out()) != 0) {
        TALV_ERR("%s:%d TALVEnclosureListEnum() failed.");
        list.reset();
        return -1;
    }
    for (ENCLOSURE_LIST *node = list.get(); node != nullptr; node = node->next) {
        // Takes the first record with isInternal set; list nodes without a record are stepped
        // over.
        if (node->info != nullptr && node->info->isInternal != 0) {
            *rec = node->info;
            break;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureDiskLedSetHostAll(int status) {
    // rec will point at a record reached through this list, so the list has to stay in scope until
    // the LED call has returned.
    talv::EncList list;
    ENCLOSURE_INFO *rec = nullptr;
    if (head_unit(list, &rec) != 0) return -1;
    // A system without a head unit record has nothing to set, which is success; only a failed
    // enumeration gives -1.
    if (rec == nullptr) return 0;
    TALV_ERR_RETURN_IF(TALVEnclosureDiskLedSetAll(rec, status) < 0, -1,
                       "%s:%d TALVEnclosureDiskLedSetAll() failed. unique:%llx\n",
                       static_cast<unsigned long long>(rec->unique));
    return 0;
}

// Enumerates afresh on each call, then sets one slot through the record's own diskLedSet; the
// order is passed on without a check here.
TALVSAS_API int TALVEnclosureDiskLedSetHostSingle(int order, int status) {
    talv::EncList list;
    ENCLOSURE_INFO *rec = nullptr;
    if (head_unit(list, &rec) != 0) return -1;
    if (rec == nullptr) return 0;
    if (TALVEnclosureDiskLedSet(rec, order, status) == -1) {
        printf("TALVEnclosureDiskLedSetHostSingle() failed.");
        return -1;
    }
    return 0;
}

// Dispatches through the record's diskLedSetAll, which is separate from the diskLedSet used for
// single slots.
TALVSAS_API int TALVEnclosureDiskLedSetAll(ENCLOSURE_INFO *pEnclosureInfo, int status) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    if (pEnclosureInfo->diskLedSetAll == nullptr) {
        TALV_ERR("%s:%d TALVEnclosureDiskLedSetAll Null fuction.\n");
        return -1;
    }
    return pEnclosureInfo->diskLedSetAll(pEnclosureInfo, status);
}

TALVSAS_API int TALVEnclosureDiskLedSetAllForce(ENCLOSURE_INFO *pEnclosureInfo, int status) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    // Force models skip the record's diskLedSetAll and use enclosure services directly; the rest
    // take the ordinary path.
    if (talv::catalogue::model_traits(pEnclosureInfo->modelId).forceLed)
        return TALVEnclosureSESDiskLedSetAllForce(pEnclosureInfo, status);
    return TALVEnclosureDiskLedSetAll(pEnclosureInfo, status);
}

TALVSAS_API int TALVEnclosureSESDiskLedSetAll(ENCLOSURE_INFO *pEnclosureInfo, int status) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    // The single-slot function is handed to the shared loop, so this and the forced variant differ
    // only in the call made for each slot.
    return ses_all(pEnclosureInfo, status, TALVEnclosureSESDiskLedSet);
}

TALVSAS_API int TALVEnclosureSESDiskLedSetAllForce(ENCLOSURE_INFO *pEnclosureInfo, int status) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    return ses_all(pEnclosureInfo, status, TALVEnclosureSESDiskLedSetForce);
}

// Works through the bays by disk id and, unlike ses_all, does not stop at a slot that fails.
TALVSAS_API int TALVEnclosureHBADiskLedSetAll(ENCLOSURE_INFO *pEnclosureInfo, int status) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    // Without a disk id table there are no bays to address, so this is success.
    if (pEnclosureInfo->diskIds == nullptr) return 0;
    for (int order = 1; order <= pEnclosureInfo->diskMax; ++order) {
        int diskId = pEnclosureInfo->diskIds[order - 1];
        // Bays without a disk are skipped, whereas ses_all sends to every slot, occupied or not.
        if (diskId == 0) continue;
        // Through the record's slot; a record without one fails here and is logged like any slot.
        if (TALVEnclosureDiskLedSet(pEnclosureInfo, order, status) < 0) {
            // The failure is only logged: the loop goes on to the next bay and the function still
            // returns 0, so callers cannot learn of it from the result.
            TALV_ERR("%s:%d TALVSESDiskLedSet() failed  path:/dev/sas%d, order:%d, status:%d", diskId, order, status);
        }
    }
    return 0;
}

}  // extern "C"
