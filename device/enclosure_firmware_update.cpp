// Firmware images to expanders: every expander of an enclosure in list order, or one expander.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "device_node.h"
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"

namespace {

constexpr int kFirmwareImage = 0;

// The image must be a regular file this process can read, named by a terminated path.
bool image_accepted(const char *file) {
    if (talv::device::image_is_readable_file(file)) return true;
    TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
    if (strnlen(file, PATH_MAX) < PATH_MAX)
        TALV_ERR("%s:%d Image file is not a readable regular file: %s [0x%04X %s:%d]", file, TALV_ERR_TAIL_ARGS);
    else
        TALV_ERR("%s:%d Image file path is not terminated. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    return false;
}

// A device node that names one entry of /dev, else refused before any download.
bool node_accepted(const EXPANDER_INFO *exp) {
    if (talv::device::node_name_is_plain(exp->devNode, sizeof exp->devNode)) return true;
    TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
    TALV_ERR("%s:%d Refused device node \"%.*s\" of %.*s. [0x%04X %s:%d]", static_cast<int>(sizeof exp->devNode),
             exp->devNode, static_cast<int>(sizeof exp->name), exp->name, TALV_ERR_TAIL_ARGS);
    return false;
}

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
    if (!image_accepted(file)) return -1;
    // Every node is checked before the first download, so a bad one changes nothing.
    for (const EXPANDER_INFO *exp = pEnclosureInfo->expanderInfoList; exp != nullptr; exp = exp->next) {
        if (!node_accepted(exp)) return -1;
    }
    for (const EXPANDER_INFO *exp = pEnclosureInfo->expanderInfoList; exp != nullptr; exp = exp->next) {
        if (download(exp, file) != 0) return -1;
    }
    return 0;
}

TALVSAS_API int TALVExpanderFirmwareUpdate(const EXPANDER_INFO *expander, const char *file) {
    TALV_BAD_PARAM_IF(expander == nullptr || file == nullptr, -1);
    if (!image_accepted(file) || !node_accepted(expander)) return -1;
    return download(expander, file);
}

}  // extern "C"
