// Expander catalogue: the row of an expander id, and the model id of its enclosure.
#include <stdlib.h>
#include <string.h>

#include "alloc.h"
#include "catalogue/expander_catalogue.h"
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

// A fresh copy of `codes` (NULL for an empty list, which needs no array); false when out of memory.
bool copy_codes(const talv::catalogue::Codes &codes, int **out) {
    *out = nullptr;
    // An empty list counts as success, so the caller does not take its null pointer for a failed
    // allocation.
    if (codes.count == 0) return true;
    *out = static_cast<int *>(talv::mem::zalloc(static_cast<size_t>(codes.count), sizeof(int)));
    if (*out == nullptr) return false;
    memcpy(*out, codes.code, static_cast<size_t>(codes.count) * sizeof(int));
    return true;
}

}  // namespace

extern "C" {

// On success the caller owns the spec and its three arrays and releases them with
// TALVEnclosureExpanderSpecFree. An unknown id gives -1 and a null output.
TALVSAS_API int TALVEnclosureExpanderSpecGet(int expanderId, EXPANDER_SPEC **ppSpec) {
    TALV_BAD_PARAM_IF(ppSpec == nullptr, -1);
    auto *spec = static_cast<EXPANDER_SPEC *>(talv::mem::zalloc(1, sizeof(EXPANDER_SPEC)));
    if (spec == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        *ppSpec = nullptr;
        return -1;
    }
    const talv::catalogue::ExpanderRow *row = talv::catalogue::find_expander(expanderId);
    if (row == nullptr) {
        // A plain free is enough here, as no array has been attached to the spec yet.
        free(spec);
        *ppSpec = nullptr;
        return -1;
    }
    spec->phyCount = row->phyCount;
    spec->fanCount = row->fanCount;
    spec->fanModuleCount = row->fanModuleCount;
    spec->expansionUnitFlag = row->expansionUnitFlag;
    spec->powerCount = row->powerCount;
    spec->powerOffSupported = row->powerOffSupported;
    spec->diskMax = row->diskMax;
    spec->widePortNumber = row->widePortNumber;
    spec->expanderId = row->expanderId;
    // Shares the catalogue's string instead of copying it, so the free function must leave it
    // alone.
    spec->modelName = row->modelName;
    spec->isInternal = row->isInternal;
    spec->diskOrderCount = row->diskOrderCount;
    spec->cacheMax = row->cacheMax;
    spec->requiredFirmwareVersion = row->requiredFirmwareVersion;
    // The copies stop at the first failure. The full free below then releases the arrays already
    // made; the pointers not reached still hold what zalloc left, so this cleanup depends on the
    // struct starting out zeroed.
    if (!copy_codes(row->phyUsage, &spec->phyUsage) || !copy_codes(row->diskOrder, &spec->diskOrder) ||
        !copy_codes(row->encPortType, &spec->encPortType)) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        TALVEnclosureExpanderSpecFree(spec);
        *ppSpec = nullptr;
        return -1;
    }
    *ppSpec = spec;
    return 0;
}

TALVSAS_API void TALVEnclosureExpanderSpecFree(EXPANDER_SPEC *pSpec) {
    if (pSpec == nullptr) return;
    free(pSpec->phyUsage);
    free(pSpec->diskOrder);
    free(pSpec->encPortType);
    free(pSpec);
}

TALVSAS_API int TALVEnclosureModelIdFromExpanderIDGet(int expanderId) {
    // Ids outside the map (0 and negative ones too) have model id 0.
    return talv::catalogue::expander_model_id(expanderId);
}

}  // extern "C"
