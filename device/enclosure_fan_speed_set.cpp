// Sets the speed level of every fan of an expansion unit, fan 1 first.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureFanSpeedSet(const ENCLOSURE_INFO *pEnclosureInfo, int level) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    if (TALV_SES_INTERNAL_REFUSED(pEnclosureInfo, "fans")) return -1;
    talv::sysfs::Path path;
    if (!TALV_SES_HANDLER(pEnclosureInfo, path)) return -1;
    // Fans already set keep their new level when a later one fails.
    for (int fan = 1; fan <= pEnclosureInfo->fanCount; ++fan) {
        if (TALVSESFanSpeedSet(path.c_str(), fan, level) < 0) {
            TALV_ERR("%s:%d TALVSESFanSpeedSet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
            return -1;
        }
    }
    return 0;
}
