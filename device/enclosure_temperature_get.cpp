// Temperature of the enclosure; the enclosure-services library's result is handed back as it is.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureTempGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pTemperature) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pTemperature == nullptr, -1);
    talv::sysfs::Path path;
    if (!TALV_SES_HANDLER(pEnclosureInfo, path)) return -1;
    return TALVSESTempGet(path.c_str(), pTemperature);
}
