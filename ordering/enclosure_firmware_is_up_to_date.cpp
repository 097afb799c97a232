// Whether every expander of an enclosure runs exactly the firmware revision its catalogue row requires.
#include "guards.h"
#include "log.h"
#include "sysfs.h"
#include "talvsas.h"

// Compares the firmware revision of each expander in the record's list with the one in its
// catalogue row, stopping at the first mismatch or failure. The revision comes from sysfs by
// expander name, the requirement from the catalogue by expander ID. Use the result only when the
// return value is 0, since an earlier match may already have stored 1 before a later expander
// fails.
extern "C" TALVSAS_API int TALVEnclosureExpanderFirmwareIsUpToDate(const ENCLOSURE_INFO *pEnclosureInfo,
                                                                   int *pIsUpToDate) {
    if (pEnclosureInfo == nullptr || pIsUpToDate == nullptr) {
        TALV_ERR("%s:%d Bad parameter");
        return -1;
    }
    // A pseudo enclosure counts as up to date without any sysfs or catalogue access.
    if (pEnclosureInfo->isPseudo != 0) {
        *pIsUpToDate = 1;
        return 0;
    }
    if (pEnclosureInfo->expanderInfoList == nullptr) {
        TALV_ERR("%s:%d There's no expanderInfoList: %llu", static_cast<unsigned long long>(pEnclosureInfo->unique));
        return -1;
    }
    for (const EXPANDER_INFO *exp = pEnclosureInfo->expanderInfoList; exp != nullptr; exp = exp->next) {
        unsigned long long version = 0;
        // The size-bounded check must come first: the version getter takes the name as a plain C
        // string and has no field size to stop at.
        if (!talv::sysfs::name_is_safe(exp->name, sizeof exp->name) ||
            TALVEnclosureExpanderFirmwareVersionGet(exp->name, &version) != 0) {
            TALV_ERR("%s:%d Failed to get firmware version from sysfs %llx",
                     static_cast<unsigned long long>(exp->sasAddress));
            return -1;
        }
        talv::ExpanderSpec spec;
        // The row is looked up per expander, as IDs may differ within one enclosure. A required
        // version of 0 accepts any revision; with 2844 required, both 2843 and 2845 give 0.
        if (TALVEnclosureExpanderSpecGet(exp->expanderId, spec.out()) != 0 || !spec) {
            TALV_ERR("%s:%d Failed to get model spec: %d", exp->expanderId);
            return -1;
        }
        // Equality, not a minimum: a newer revision is not supported either.
        if (spec->requiredFirmwareVersion != 0 && spec->requiredFirmwareVersion != version) {
            *pIsUpToDate = 0;
            return 0;
        }
        *pIsUpToDate = 1;
    }
    return 0;
}
