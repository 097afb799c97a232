// Enclosure model catalogue: the catalogue row of a model id, its disk count, and the
// configured maximum number of enclosures.
#include <limits.h>
#include <stdlib.h>

#include "alloc.h"
#include "catalogue/model_catalogue.h"
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

// Serves two separate sources: the compiled-in model rows, copied into a heap spec that the caller
// frees, and a settings file that holds the enclosure limit. The disk count goes through the spec,
// while the limit is read from the file on each call and never touches the catalogue.
constexpr const char *kDefaultSettings = "/etc.defaults/talvinfo.conf";
constexpr const char *kEncMaxKey = "sas_enclosure_max";

}  // namespace

extern "C" {

// The row is copied field by field, so a new column in ModelRow reaches callers only once it is
// assigned here as well.
TALVSAS_API int TALVEnclosureModelSpecGet(int modelId, ENCLOSURE_MODEL_SPEC **ppSpec) {
    TALV_BAD_PARAM_IF(ppSpec == nullptr, -1);
    auto *spec = static_cast<ENCLOSURE_MODEL_SPEC *>(talv::mem::zalloc(1, sizeof(ENCLOSURE_MODEL_SPEC)));
    if (spec == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        *ppSpec = nullptr;
        return -1;
    }
    const talv::catalogue::ModelRow *row = talv::catalogue::find_model(modelId);
    if (row == nullptr) {
        free(spec);
        *ppSpec = nullptr;
        return -1;
    }
    spec->fanCount = row->fanCount;
    spec->fanModuleCount = row->fanModuleCount;
    spec->expansionUnitFlag = row->expansionUnitFlag;
    spec->powerCount = row->powerCount;
    spec->powerOffSupported = row->powerOffSupported;
    spec->diskMax = row->diskMax;
    spec->widePortNumber = row->widePortNumber;
    spec->modelId = row->modelId;
    spec->modelName = row->modelName;
    spec->isInternal = row->isInternal;
    spec->cacheMax = row->cacheMax;
    *ppSpec = spec;
    return 0;
}

// One free is enough because the spec owns no arrays and its modelName belongs to the catalogue; a
// null spec is accepted.
TALVSAS_API void TALVEnclosureModelSpecFree(ENCLOSURE_MODEL_SPEC *pSpec) { free(pSpec); }

TALVSAS_API int TALVEnclosureModelMaxDiskGet(int modelId) {
    ENCLOSURE_MODEL_SPEC *spec = nullptr;
    if (TALVEnclosureModelSpecGet(modelId, &spec) != 0) return -1;
    // The count must be taken out before the spec is freed.
    int diskMax = spec->diskMax;
    TALVEnclosureModelSpecFree(spec);
    return diskMax;
}

TALVSAS_API int TALVEnclosureEncMaxGet(void) {
    char value[64] = {};
    // A missing or empty setting gives 0, the same result as text without leading digits.
    if (TLIBCFileGetKeyValue(kDefaultSettings, kEncMaxKey, value, sizeof value, 0) <= 0) return 0;
    // Leading decimal digits, as atoi reads them; out-of-range text is held at the int bounds.
    long parsed = strtol(value, nullptr, 10);
    // Matters where long is wider than int: "5000000000" would otherwise be cut down by the cast,
    // and gives INT_MAX instead.
    if (parsed > INT_MAX) return INT_MAX;
    if (parsed < INT_MIN) return INT_MIN;
    return static_cast<int>(parsed);
}

}  // extern "C"
