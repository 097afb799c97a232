// Configuration images to expanders: an enclosure's handler expander, or one expander.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "device_node.h"
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"

namespace {

constexpr int kConfigurationImage = 1;

bool image_accepted(const char *file) {
    if (talv::device::image_is_readable_file(file)) return true;
    TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
    if (strnlen(file, PATH_MAX) < PATH_MAX)
        TALV_ERR("%s:%d Image file is not a readable regular file: %s [0x%04X %s:%d]", file, TALV_ERR_TAIL_ARGS);
    else
        TALV_ERR("%s:%d Image file path is not terminated. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    return false;
}

bool node_accepted(const EXPANDER_INFO *exp) {
    if (talv::device::node_name_is_plain(exp->devNode, sizeof exp->devNode)) return true;
    TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
    TALV_ERR("%s:%d Refused device node \"%.*s\" of %.*s. [0x%04X %s:%d]", static_cast<int>(sizeof exp->devNode),
             exp->devNode, static_cast<int>(sizeof exp->name), exp->name, TALV_ERR_TAIL_ARGS);
    return false;
}

int download(const char *path, const char *file) {
    if (TALVSESFirmwareUpdate(path, file, kConfigurationImage) == -1) {
        TALV_ERR("%s:%d TALVSESFirmwareUpdate() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureConfigUpdate(const ENCLOSURE_INFO *pEnclosureInfo, const char *file) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || file == nullptr, -1);
    if (!image_accepted(file)) return -1;
    const EXPANDER_INFO *handler = talv::device::handler_expander(pEnclosureInfo);
    if (handler != nullptr && !node_accepted(handler)) return -1;
    talv::sysfs::Path path;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, path) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    return download(path.c_str(), file);
}

TALVSAS_API int TALVExpanderConfigUpdate(const EXPANDER_INFO *expander, const char *file) {
    TALV_BAD_PARAM_IF(expander == nullptr || file == nullptr, -1);
    if (!image_accepted(file) || !node_accepted(expander)) return -1;
    talv::sysfs::Path path;
    if (talv::sysfs::dev_path(path, expander->devNode, sizeof expander->devNode) != 0) return -1;
    return download(path.c_str(), file);
}

}  // extern "C"
