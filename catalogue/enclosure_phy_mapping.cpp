// Expander phy mapping: the code of one phy, and the enclosure-services element of a disk.
#include <limits.h>

#include "alloc.h"
#include "catalogue/expander_catalogue.h"
#include "errors.h"
#include "guards.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

// First position (from 1) of `code` among the first `count` entries of `codes`, or -1.
int position_of(const int *codes, int count, int code) {
    if (codes == nullptr) return -1;
    for (int i = 0; i < count; ++i) {
        if (codes[i] == code) return i + 1;
    }
    return -1;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureExpanderPhyMapping(int expanderId, int phy) {
    talv::ExpanderSpec spec;
    if (TALVEnclosureExpanderSpecGet(expanderId, spec.out()) != 0) return -1;
    TALV_BAD_PARAM_IF(phy < 0 || phy >= spec->phyCount, -1);
    return spec->phyUsage[phy];
}

TALVSAS_API int TALVEnclosureDiskOrderToArrayElementIndex(int expanderId, int order) {
    talv::ExpanderSpec spec;
    if (TALVEnclosureExpanderSpecGet(expanderId, spec.out()) != 0) return -1;
    if (order > INT_MAX - 6) return -1;
    const talv::catalogue::ExpanderRow *row = talv::catalogue::find_expander(expanderId);
    // Slot codes are order + 6 (cache slot k: order 61 + k).
    if (row != nullptr && row->elementsFollowDiskPhys) {
        // The element of a slot is its disk phy number + 1.
        return position_of(spec->phyUsage, spec->diskMax < spec->phyCount ? spec->diskMax : spec->phyCount, order + 6);
    }
    return position_of(spec->diskOrder, spec->diskOrderCount, order + 6);
}

}  // extern "C"
