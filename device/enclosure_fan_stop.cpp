// Stops every fan of an expansion unit, fan 1 first.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureFanStop(const ENCLOSURE_INFO *pEnclosureInfo) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    if (TALV_SES_INTERNAL_REFUSED(pEnclosureInfo, "fans")) return -1;
    talv::sysfs::Path path;
    if (!TALV_SES_HANDLER(pEnclosureInfo, path)) return -1;
    for (int fan = 1; fan <= pEnclosureInfo->fanCount; ++fan) {
        if (TALVSESFanStop(path.c_str(), fan) < 0) {
            TALV_ERR("%s:%d TALVSESFanStop() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
            return -1;
        }
    }
    return 0;
}
