// The LED of one disk slot: through enclosure services on the expander that serves the slot, or
// through the disk driver on the disk's own node for host-attached bays.
#include <stdio.h>
#include <string.h>

#include "catalogue/model_traits.h"
#include "disk_ioctl.h"
#include "errors.h"
#include "guards.h"
#include "sysfs.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"

namespace {

// The disk driver's LED request; its argument is the status value itself.
constexpr unsigned long kDiskLedRequest = 0x1293;

// Translates the status, then walks the expander list for the one that serves the slot and sends a
// single request to it. The order is not range-checked here; a slot that no expander maps runs off
// the end of the list and returns -1.
int ses_step(ENCLOSURE_INFO *rec, int order, int status, bool force) {
    int platformStatus = 0;
    switch (status) {
    case 0:
        platformStatus = 0;
        break;
    case 1:
        // Force changes only this status: 1 is sent as 3 instead of 1, while 0 and 2 go out the
        // same either way.
        platformStatus = force ? 3 : 1;
        break;
    case 2:
        platformStatus = 2;
        break;
    default:
        // An unknown status is refused before any expander is looked at, so no LED changes.
        TALV_ERR("%s:%d Invalid arg:%d[0x%04X %s:%d]", status, TALV_ERR_TAIL_ARGS);
        return -1;
    }
    for (const EXPANDER_INFO *exp = rec->expanderInfoList; exp != nullptr; exp = exp->next) {
        int element = TALVEnclosureDiskOrderToArrayElementIndex(exp->expanderId, order);
        // -1 means that this expander does not serve the slot, so the search moves on to the next
        // one.
        if (element == -1) continue;
        talv::sysfs::Path path;
        if (talv::sysfs::dev_path(path, exp->devNode, sizeof exp->devNode) != 0) {
            TALV_ERR("%s:%d TALVSESDiskLedSet() failed. path:%.*s order:%d, status:%d[0x%04X %s:%d]",
                     static_cast<int>(sizeof exp->devNode), exp->devNode, order, platformStatus, TALV_ERR_TAIL_ARGS);
            return -1;
        }
        if (TALVSESDiskLedSet(path.c_str(), element, platformStatus) == -1) {
            TALV_ERR("%s:%d TALVSESDiskLedSet() failed. path:%s order:%d, status:%d[0x%04X %s:%d]", path.c_str(), order,
                     platformStatus, TALV_ERR_TAIL_ARGS);
            return -1;
        }
        // The first expander that maps the slot settles the result; later ones are not asked.
        return 0;
    }
    TALV_ERR("%s:%d TALVEnclosureDiskOrderToArrayElementIndex() faied to get corresponding sesElement of disk:%d",
             order);
    return -1;
}

}  // namespace

extern "C" {

// Dispatches through the function stored in the record, so the record decides which way its LEDs
// are driven.
TALVSAS_API int TALVEnclosureDiskLedSet(ENCLOSURE_INFO *pEnclosureInfo, int order, int status) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    if (pEnclosureInfo->diskLedSet == nullptr) {
        TALV_ERR("%s:%d TALVEnclosureDiskLedSet null fuction.\n");
        return -1;
    }
    return pEnclosureInfo->diskLedSet(pEnclosureInfo, order, status);
}

TALVSAS_API int TALVEnclosureDiskLedSetForce(ENCLOSURE_INFO *pEnclosureInfo, int order, int status) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    // Force models go straight to enclosure services, bypassing the record's diskLedSet; other
    // models get the ordinary call.
    if (talv::catalogue::model_traits(pEnclosureInfo->modelId).forceLed)
        return TALVEnclosureSESDiskLedSetForce(pEnclosureInfo, order, status);
    return TALVEnclosureDiskLedSet(pEnclosureInfo, order, status);
}

TALVSAS_API int TALVEnclosureSESDiskLedSet(ENCLOSURE_INFO *pEnclosureInfo, int order, int status) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    return ses_step(pEnclosureInfo, order, status, false);
}

TALVSAS_API int TALVEnclosureSESDiskLedSetForce(ENCLOSURE_INFO *pEnclosureInfo, int order, int status) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    // Force still depends on the model here: without forceLed, status 1 is sent as plain 1 even
    // through this entry point.
    return ses_step(pEnclosureInfo, order, status, talv::catalogue::model_traits(pEnclosureInfo->modelId).forceLed);
}

TALVSAS_API int TALVEnclosureHBADiskLedSet(ENCLOSURE_INFO *pEnclosureInfo, int order, int status) {
    TALV_BAD_PARAM_IF(
        pEnclosureInfo == nullptr || order < 1 || order > pEnclosureInfo->diskMax || pEnclosureInfo->diskIds == nullptr,
        -1);
    int diskId = pEnclosureInfo->diskIds[order - 1];
    if (diskId == 0) return 0;
    talv::sysfs::Path path;
    talv::Fd fd(path.format("%s/sas%d", talv::sysfs::kDevFolder, diskId) == 0 ? talv::disk_led_open(path.c_str()) : -1);
    if (!fd.ok()) {
        TALV_ERR("%s:%d Fail to open  %s", path.c_str());
        return -1;
    }
    int rc = talv::disk_led_ioctl_fd(fd.get(), kDiskLedRequest, status);
    if (rc < 0) {
        TALV_ERR("%s:%d ioctl fail on %s status:%d\n", path.c_str(), status);
        return rc;
    }
    if (talv::disk_led_show(path.c_str(), status) != 0) {
        TALV_ERR("%s:%d enclosure class of %s not updated, status:%d\n", path.c_str(), status);
        return -1;
    }
    return rc;
}

}  // extern "C"
