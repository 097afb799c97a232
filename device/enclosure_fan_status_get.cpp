// Status of the enclosure's fans (0 is a failed fan).
#include "device_node.h"
#include "errors.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureFanStatusGet(const ENCLOSURE_INFO *pEnclosureInfo, int *status, int count) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || count < pEnclosureInfo->fanCount || status == nullptr, -1);
    talv::sysfs::Path path;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, path) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    if (TALVSESFanStatusGet(path.c_str(), status, count) < 0) {
        TALV_ERR("%s:%d TALVSESFanStatusGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
