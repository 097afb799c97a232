// An enclosure's firmware revision: that of its master expander.
#include "errors.h"
#include "sysfs.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureFirmwareVersionGet(const ENCLOSURE_INFO *pEnclosureInfo,
                                                           unsigned long long *pVersion) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pVersion == nullptr, -1);
    for (const EXPANDER_INFO *exp = pEnclosureInfo->expanderInfoList; exp != nullptr; exp = exp->next) {
        if (exp->isMaster == 0) continue;
        // The name is a fixed field of the record: never read past it.
        TALV_BAD_PARAM_IF(!talv::sysfs::name_is_safe(exp->name, sizeof exp->name), -1);
        return TALVEnclosureExpanderFirmwareVersionGet(exp->name, pVersion);
    }
    TALV_ERR("%s:%d failed to find enclosure's master expander chip %llu",
             static_cast<unsigned long long>(pEnclosureInfo->unique));
    return -1;
}
