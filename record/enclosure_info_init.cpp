// Enclosure records: building a record from its model's catalogue row, and freeing records and
// their sub-lists.
#include <stdio.h>
#include <stdlib.h>

#include "alloc.h"
#include "errors.h"
#include "guards.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

// Builds a record from its model's spec and frees records with what hangs off them. alloc_array
// supplies the zeroed arrays, and the info guard holds the record until release() passes it to the
// caller, so an early return drops a half-built one. The free functions accept null, which lets a
// record without lists or arrays go through the same path.
template <typename T>
bool alloc_array(int count, T **out) {
    *out = nullptr;
    // A count of 0 or less succeeds with a null array, so false can only mean that memory ran out.
    if (count <= 0) return true;
    *out = static_cast<T *>(talv::mem::zalloc(static_cast<size_t>(count), sizeof(T)));
    return *out != nullptr;
}

}  // namespace

extern "C" {

// On failure *ppEnclosureInfo keeps its old value; on success the caller owns the record and ends
// it with TALVEnclosureInfoFree.
TALVSAS_API int TALVEnclosureInfoInit(ENCLOSURE_INFO **ppEnclosureInfo, int modelId) {
    TALV_BAD_PARAM_IF(ppEnclosureInfo == nullptr, -1);
    talv::ModelSpec spec;
    if (TALVEnclosureModelSpecGet(modelId, spec.out()) != 0) return -1;

    talv::EncInfo info(static_cast<ENCLOSURE_INFO *>(talv::mem::zalloc(1, sizeof(ENCLOSURE_INFO))));
    if (!info) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Counts are set once their arrays exist, so a partial record frees cleanly.
    if (!alloc_array(spec->diskMax, &info->diskIds)) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    info->diskMax = spec->diskMax;
    if (!alloc_array(spec->widePortNumber, &info->widePorts)) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (int i = 0; i < spec->widePortNumber; ++i) {
        info->widePorts[i].isValid = 1;
        info->widePorts[i].encPortType = 0;
    }
    info->widePortNumber = spec->widePortNumber;
    if (!alloc_array(spec->cacheMax, &info->cacheIds)) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    info->cacheMax = spec->cacheMax;

    info->isInternal = spec->isInternal;
    info->modelId = spec->modelId;
    info->fanCount = spec->fanCount;
    info->fanModuleCount = spec->fanModuleCount;
    info->expansionUnitFlag = spec->expansionUnitFlag;
    info->powerCount = spec->powerCount;
    info->powerOffSupported = spec->powerOffSupported;
    // A name longer than the field is cut to fit and still terminated; a null name gives empty
    // text.
    snprintf(info->model, sizeof info->model, "%s", spec->modelName != nullptr ? spec->modelName : "");
    // With SINGLE_PATH, TALVEnclosureInfoFree does not follow pathInfo.
    info->multipathRole = SINGLE_PATH;
    info->pathCount = 0;
    info->pathInfo[0] = nullptr;
    info->pathInfo[1] = nullptr;
    info->isSerialized = 0;

    *ppEnclosureInfo = info.release();
    return 0;
}

TALVSAS_API void TALVEnclosureInfoFree(ENCLOSURE_INFO *pEnclosureInfo) {
    if (pEnclosureInfo == nullptr) return;
    // A record inside a serialized block belongs to the block; only the list free releases it.
    if (pEnclosureInfo->isSerialized != 0) return;
    free(pEnclosureInfo->diskIds);
    free(pEnclosureInfo->widePorts);
    free(pEnclosureInfo->cacheIds);
    TALVEnclosureExpanderListFree(pEnclosureInfo->expanderInfoList);
    TALVEnclosureHBAListFree(pEnclosureInfo->HBAInfoList);
    // The path records belong to this one and are freed by recursion: a pathCount of 1 frees
    // pathInfo[0] alone, 2 frees both.
    if (pEnclosureInfo->multipathRole != SINGLE_PATH && pEnclosureInfo->pathCount > 0) {
        TALVEnclosureInfoFree(pEnclosureInfo->pathInfo[0]);
        if (pEnclosureInfo->pathCount > 1) TALVEnclosureInfoFree(pEnclosureInfo->pathInfo[1]);
    }
    free(pEnclosureInfo);
}

TALVSAS_API void TALVEnclosureExpanderListFree(EXPANDER_INFO *pExpanderInfo) {
    while (pExpanderInfo != nullptr) {
        // The link is read before the node holding it is freed.
        EXPANDER_INFO *next = pExpanderInfo->next;
        free(pExpanderInfo);
        pExpanderInfo = next;
    }
}

TALVSAS_API void TALVEnclosureHBAListFree(HBA_INFO *pHBAInfo) {
    while (pHBAInfo != nullptr) {
        HBA_INFO *next = pHBAInfo->next;
        free(pHBAInfo);
        pHBAInfo = next;
    }
}

}  // extern "C"
