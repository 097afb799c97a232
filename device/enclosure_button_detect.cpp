// State of the enclosure's button.
#include "device_node.h"
#include "errors.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureButtonDetectGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pState) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pState == nullptr, -1);
    talv::sysfs::Path path;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, path) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    if (TALVSESButtonDetectGet(path.c_str(), pState) < 0) {
        TALV_ERR("%s:%d TALVSESButtonDetectGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
