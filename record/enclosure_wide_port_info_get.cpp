// Record accessors: the wide ports.
#include <string.h>

#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

// Copies a record's wide ports into the caller's array, which must hold them all: for 4 ports a
// length of 3 gives -1, while a record without ports returns 0 and writes nothing.
TALVSAS_API int TALVEnclosureWidePortInfoGet(const ENCLOSURE_INFO *pEnclosureInfo, WIDE_PORT_INFO *ports, int length) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || ports == nullptr, -1);
    if (pEnclosureInfo->widePortNumber <= 0 || pEnclosureInfo->widePorts == nullptr) return 0;
    TALV_BAD_PARAM_IF(length < pEnclosureInfo->widePortNumber, -1);
    memcpy(ports, pEnclosureInfo->widePorts,
           static_cast<size_t>(pEnclosureInfo->widePortNumber) * sizeof(WIDE_PORT_INFO));
    return 0;
}

}  // extern "C"
