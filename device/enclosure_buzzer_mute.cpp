// Mutes the buzzer of an expansion unit.
#include "device_node.h"
#include "errors.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureBuzzerMute(const ENCLOSURE_INFO *pEnclosureInfo, int first, int second) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    if (pEnclosureInfo->isInternal != 0) {
        TALV_ERR("%s:%d Internal expander shouldn't handle buzzers. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    talv::sysfs::Path path;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, path) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    if (TALVSESBuzzerMute(path.c_str(), first, second) < 0) {
        TALV_ERR("%s:%d TALVSESBuzzerMute() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
