// Temperature of the enclosure; the enclosure-services library's result is handed back as it is.
#include "device_node.h"
#include "errors.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureTempGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pTemperature) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pTemperature == nullptr, -1);
    talv::sysfs::Path path;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, path) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    return TALVSESTempGet(path.c_str(), pTemperature);
}
