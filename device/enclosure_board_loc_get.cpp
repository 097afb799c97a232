// Board location of an enclosure, as its enclosure services report it.
#include "device_node.h"
#include "errors.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureBoardLocGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pLocation) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pLocation == nullptr, -1);
    talv::sysfs::Path path;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, path) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    if (TALVSESBoardLocGet(path.c_str(), pLocation) < 0) {
        TALV_ERR("%s:%d TALVSESBoardLocGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
