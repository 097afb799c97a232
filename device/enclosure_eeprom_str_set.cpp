// Writes an EEPROM string of the enclosure.
#include "device_node.h"
#include "errors.h"
#include "talvsas.h"
#include "talvses.h"

extern "C" TALVSAS_API int TALVEnclosureEepromStrSet(const ENCLOSURE_INFO *pEnclosureInfo, const char *szStr, int len) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || szStr == nullptr, -1);
    talv::sysfs::Path path;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, path) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    if (TALVSESSendStrOutDiag(path.c_str(), szStr, len) < 0) {
        TALV_ERR("%s:%d TALVSESSendStrOutDiag() failed. path:%s[0x%04X %s:%d]", path.c_str(), TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}
