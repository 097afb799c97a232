// Sends one heartbeat to the enclosure's expander.
#include "device_node.h"
#include "errors.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureHeartbeatSet(const ENCLOSURE_INFO *pEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    talv::sysfs::Path path;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, path) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    if (TALVSESHeartbeatSet(path.c_str()) < 0) {
        TALV_ERR("%s:%d TALVSESHeartbeatSet() failed. path:%s[0x%04X %s:%d]", path.c_str(), TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
