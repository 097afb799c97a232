// Status of the enclosure's power supplies.
#include "device_node.h"
#include "errors.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosurePowerStatusGet(const ENCLOSURE_INFO *pEnclosureInfo, int *status, int count) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || count < pEnclosureInfo->powerCount || status == nullptr, -1);
    if (pEnclosureInfo->isInternal != 0) {
        TALV_ERR("%s:%d Internal expander shouldn't handle power. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    talv::sysfs::Path path;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, path) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    if (TALVSESRedundantPowerStatusGet(path.c_str(), status, count) < 0) {
        TALV_ERR("%s:%d TALVSESRedundantPowerStatusGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
