// Showing an enclosure ID on its unit and mapping every expander of the enclosure to it in a
// mapping file ("/dev/<devNode>" = ID).
#include <stdio.h>

#include "device/device_node.h"
#include "errors.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"

namespace {

constexpr const char kMappingFile[] = TALV_PATH_ID_MAPPING;

// Writes one entry per expander of `list`, in list order. -1 at the first failed write.
int map_expanders(const EXPANDER_INFO *list, const char *szPath, const char *idText) {
    for (const EXPANDER_INFO *exp = list; exp != nullptr; exp = exp->next) {
        char key[64];
        // devNode is a fixed field; never read past it even when it lacks a terminator.
        snprintf(key, sizeof key, "/dev/%.*s", static_cast<int>(sizeof exp->devNode - 1), exp->devNode);
        if (TLIBCFileSetKeyValue(szPath, key, idText, 0) < 0) {
            TALV_ERR("%s:%d TLIBCFileSetKeyValue() failed. file:%s, key:%s, value:%s[0x%04X %s:%d]", szPath, key,
                     idText, TALV_ERR_TAIL_ARGS);
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureIdSetToPath(const ENCLOSURE_INFO *pEnclosureInfo, int id, const char *szPath) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || szPath == nullptr, -1);
    if (pEnclosureInfo->isInternal == 1) return 0;  // the head unit shows nothing and has no entries
    const bool merged = pEnclosureInfo->multipathRole != SINGLE_PATH;
    TALV_BAD_PARAM_IF(merged && (pEnclosureInfo->pathCount < 0 || pEnclosureInfo->pathCount > 2), -1);

    talv::sysfs::Path devicePath;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, devicePath) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    char idText[32];
    snprintf(idText, sizeof idText, "%d", id);
    if (TALVSESIDSet(devicePath.c_str(), idText) == -1) {
        TALV_ERR("%s:%d TALVSESIDSet() failed. path:%s id:%d[0x%04X %s:%d]", devicePath.c_str(), id,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) return -1;

    if (!merged) return map_expanders(pEnclosureInfo->expanderInfoList, szPath, idText);
    // A merged record is seen through the expanders of both its paths. A record read from a
    // serialized list has no path records any more: its own expanders are all it knows.
    bool anyPath = false;
    for (int k = 0; k < pEnclosureInfo->pathCount; ++k) {
        const ENCLOSURE_INFO *pathInfo = pEnclosureInfo->pathInfo[k];
        if (pathInfo == nullptr) continue;
        anyPath = true;
        if (map_expanders(pathInfo->expanderInfoList, szPath, idText) != 0) return -1;
    }
    if (!anyPath) return map_expanders(pEnclosureInfo->expanderInfoList, szPath, idText);
    return 0;
}

TALVSAS_API int TALVEnclosureIdSet(const ENCLOSURE_INFO *pEnclosureInfo, int id) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    return TALVEnclosureIdSetToPath(pEnclosureInfo, id, kMappingFile);
}

}  // extern "C"
