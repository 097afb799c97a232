// Speeds of the enclosure's fans in revolutions per minute.
#include "device_node.h"
#include "errors.h"
#include "talvsas.h"
#include "talvses.h"

// Takes the same path as the speed level query: check the array, refuse internal units, resolve
// the handler device, then one library call for all fans.
extern "C" TALVSAS_API int TALVEnclosureFanSpeedRPMGet(const ENCLOSURE_INFO *pEnclosureInfo, int *rpms, int count) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || rpms == nullptr || count < pEnclosureInfo->fanCount, -1);
    if (pEnclosureInfo->isInternal != 0) {
        TALV_ERR("%s:%d Internal expander shouldn't handle fans. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    talv::sysfs::Path path;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, path) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    // The library gets the caller's count, not fanCount: with 4 fans and room for 6, it is told 6.
    if (TALVSESFanSpeedRPMGet(path.c_str(), rpms, count) < 0) {
        TALV_ERR("%s:%d TALVSESFanSpeedRPMGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
