// Firmware images to expanders: every expander of an enclosure in list order, or one expander.
#include <stdio.h>

#include "device_node.h"
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"

namespace {

constexpr int kFirmwareImage = 0;

int download(const EXPANDER_INFO *exp, const char *file) {
    talv::sysfs::Path path;
    if (talv::sysfs::dev_path(path, exp->devNode, sizeof exp->devNode) != 0) return -1;
    if (TALVSESFirmwareUpdate(path.c_str(), file, kFirmwareImage) == -1) {
        TALV_ERR("%s:%d TALVSESFirmwareUpdate() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureFirmwareUpdate(const ENCLOSURE_INFO *pEnclosureInfo, const char *file) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || file == nullptr, -1);
    if (!TALV_IMAGE_ACCEPTED(file)) return -1;
    // Every node is checked before the first download, so a bad one changes nothing.
    for (const EXPANDER_INFO *exp = pEnclosureInfo->expanderInfoList; exp != nullptr; exp = exp->next) {
        if (!TALV_NODE_ACCEPTED(exp)) return -1;
    }
    for (const EXPANDER_INFO *exp = pEnclosureInfo->expanderInfoList; exp != nullptr; exp = exp->next) {
        if (download(exp, file) != 0) return -1;
    }
    return 0;
}

TALVSAS_API int TALVExpanderFirmwareUpdate(const EXPANDER_INFO *expander, const char *file) {
    TALV_BAD_PARAM_IF(expander == nullptr || file == nullptr, -1);
    if (!TALV_IMAGE_ACCEPTED(file) || !TALV_NODE_ACCEPTED(expander)) return -1;
    return download(expander, file);
}

}  // extern "C"
