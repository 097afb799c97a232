// Configuration images to expanders: an enclosure's handler expander, or one expander.
#include <stdio.h>

#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"

namespace {

constexpr int kConfigurationImage = 1;

// Shared last step of both entry points, which have accepted the image and built the device path
// by then; a result of -1 is the only one treated as failure.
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
    if (!TALV_IMAGE_ACCEPTED(file)) return -1;
    const EXPANDER_INFO *handler = talv::device::handler_expander(pEnclosureInfo);
    if (handler != nullptr && !TALV_NODE_ACCEPTED(handler)) return -1;
    talv::sysfs::Path path;
    if (!TALV_SES_HANDLER(pEnclosureInfo, path)) return -1;
    return download(path.c_str(), file);
}

TALVSAS_API int TALVExpanderConfigUpdate(const EXPANDER_INFO *expander, const char *file) {
    TALV_BAD_PARAM_IF(expander == nullptr || file == nullptr, -1);
    // The image is checked first, and the || stops there, so when both are bad only the image
    // refusal is logged and recorded.
    if (!TALV_IMAGE_ACCEPTED(file) || !TALV_NODE_ACCEPTED(expander)) return -1;
    talv::sysfs::Path path;
    if (talv::sysfs::dev_path(path, expander->devNode, sizeof expander->devNode) != 0) return -1;
    return download(path.c_str(), file);
}

}  // extern "C"
