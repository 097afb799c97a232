// Host controller catalogue: the row of an HBA id, its phy mapping, and the model id of the head
// unit it serves.
#include <stdlib.h>
#include <string.h>

#include "alloc.h"
#include "catalogue/host_catalogue.h"
#include "errors.h"
#include "guards.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talv::catalogue {

// Builds a caller-owned spec from an adapter's catalogue row and answers phy and model-id queries.
// TALVEnclosureHostControllerSpecGet copies the row's phy codes and, if the row has a wide port,
// lets host_wide_port_index scan the copy. The scan counts each code from 1 to 4 once and keeps
// the first, minus 1: on HBA id 5, phys 8 to 11 carry code 1, so the index is 0. The phy query
// builds a whole spec per call, while the model-id query reads just its id table.
int host_wide_port_index(const int *phyUsage, int phyCount, int widePortNumber, int *index) {
    bool seen[5] = {};
    int wideIdx = 0;  // wide ports met so far
    for (int phy = 0; phy < phyCount; ++phy) {
        int code = phyUsage[phy];
        if (code < 1 || code > 4 || seen[code]) continue;
        if (wideIdx >= widePortNumber) {
            TALV_ERR("%s:%d wideIdx(%d) >= widePortNumber(%d)", wideIdx, widePortNumber);
            return -1;
        }
        if (wideIdx == 0) *index = code - 1;
        seen[code] = true;
        ++wideIdx;
    }
    return wideIdx > 0 ? 0 : -1;
}

}  // namespace talv::catalogue

extern "C" {

TALVSAS_API int TALVEnclosureHostControllerSpecGet(int hbaId, HOST_CONTROLLER_SPEC **ppSpec) {
    TALV_BAD_PARAM_IF(ppSpec == nullptr, -1);
    talv::HostSpec spec(static_cast<HOST_CONTROLLER_SPEC *>(talv::mem::zalloc(1, sizeof(HOST_CONTROLLER_SPEC))));
    *ppSpec = nullptr;
    if (!spec) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    const talv::catalogue::HostRow *row = talv::catalogue::find_host(hbaId);
    if (row == nullptr) return -1;
    spec->phyCount = row->phyCount;
    spec->diskMax = row->diskMax;
    spec->widePortNumber = row->widePortNumber;
    spec->diskPhyNumber = row->diskMax;
    spec->hbaId = row->hbaId;
    spec->boardName = row->boardName;
    spec->firmwareVersion = row->firmwareVersion;
    spec->multipathRole = PRIMARY_PATH;  // every catalogued adapter carries the primary path
    spec->phyUsage = static_cast<int *>(talv::mem::zalloc(static_cast<size_t>(row->phyCount), sizeof(int)));
    if (spec->phyUsage == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    memcpy(spec->phyUsage, row->phyUsage.code, static_cast<size_t>(row->phyCount) * sizeof(int));
    if (row->widePortNumber > 0) {
        spec->widePortIdx = static_cast<int *>(talv::mem::zalloc(1, sizeof(int)));
        if (spec->widePortIdx == nullptr) {
            TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        if (talv::catalogue::host_wide_port_index(spec->phyUsage, spec->phyCount, spec->widePortNumber,
                                                  spec->widePortIdx) != 0) {
            return -1;
        }
    }
    *ppSpec = spec.release();
    return 0;
}

// Frees the two arrays before the struct that points to them; the board name and firmware strings
// belong to the catalogue.
TALVSAS_API void TALVEnclosureHostControllerSpecFree(HOST_CONTROLLER_SPEC *pSpec) {
    if (pSpec == nullptr) return;
    free(pSpec->phyUsage);
    free(pSpec->widePortIdx);
    free(pSpec);
}

TALVSAS_API int TALVEnclosureHostControllerPhyMapping(int hbaId, int phy) {
    talv::HostSpec spec;
    if (TALVEnclosureHostControllerSpecGet(hbaId, spec.out()) != 0) return -1;
    TALV_BAD_PARAM_IF(phy < 0 || phy >= spec->phyCount, -1);
    return spec->phyUsage[phy];
}

TALVSAS_API int TALVEnclosureModelIdFromHBAIDGet(int hbaId) {
    // Ids outside the map (0 and negative ones too) have model id 0.
    return talv::catalogue::host_model_id(hbaId);
}

}  // extern "C"
