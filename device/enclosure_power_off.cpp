// Asks one enclosure to switch itself off through its handler expander.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosurePowerOffRequest(const ENCLOSURE_INFO *pEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    const EXPANDER_INFO *handler = talv::device::handler_expander(pEnclosureInfo);
    if (handler != nullptr && !talv::device::node_name_is_plain(handler->devNode, sizeof handler->devNode)) {
        // A node name that is not one entry of /dev would send the request elsewhere.
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        TALV_ERR("%s:%d Refused device node \"%.*s\" of enclosure %llx. [0x%04X %s:%d]",
                 static_cast<int>(sizeof handler->devNode), handler->devNode,
                 static_cast<unsigned long long>(pEnclosureInfo->unique), TALV_ERR_TAIL_ARGS);
        return -1;
    }
    talv::sysfs::Path path;
    if (!TALV_SES_HANDLER(pEnclosureInfo, path)) return -1;
    if (TALVSESPowerOffRequest(path.c_str()) == -1) {
        TALV_ERR("%s:%d TALVSESPowerOffRequest() failed. path:%s[0x%04X %s:%d]", path.c_str(), TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
