// Sets the faulty indication of the enclosure.
#include "device_node.h"
#include "errors.h"
#include "ses_call.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureFaultySet(const ENCLOSURE_INFO *pEnclosureInfo, int faulty) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    talv::sysfs::Path path;
    if (!TALV_SES_HANDLER(pEnclosureInfo, path)) return -1;
    if (TALVSESFaultySet(path.c_str(), faulty) < 0) {
        TALV_ERR("%s:%d TALVSESFaultySet() failed. path:%s faulty:%d[0x%04X %s:%d]", path.c_str(), faulty,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
