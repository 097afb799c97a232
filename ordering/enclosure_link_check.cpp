// Whether an enclosure's wide ports are cabled completely and correctly, from the record alone.
#include "alloc.h"
#include "chain_ports.h"
#include "errors.h"
#include "guards.h"
#include "talvsas.h"

// Judges one port, but needs all ports of the enclosure to do so: it fetches them into a temporary
// array, derives two facts about the whole set, and combines these with the port's own isValid. An
// enclosure without ports counts as correctly linked, whatever wideIdx is.
extern "C" TALVSAS_API int TALVEnclosureLinkCheck(const ENCLOSURE_INFO *pEnclosureInfo, int wideIdx, int *pIsLinkOk) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pIsLinkOk == nullptr, -1);
    int n = TALVEnclosurePortCountGet(pEnclosureInfo);
    if (n < 0) {
        TALV_ERR("%s:%d Fail to TALVEnclosurePortCountGet() for TALVEnclosureLinkCheck()");
        return -1;
    }
    if (n == 0) {
        *pIsLinkOk = 1;
        return 0;
    }
    if (wideIdx < 0 || wideIdx >= n) {
        TALV_ERR("%s:%d Error parameter for TALVEnclosureLinkCheck()");
        return -1;
    }
    talv::Malloced<WIDE_PORT_INFO> ports(
        static_cast<WIDE_PORT_INFO *>(talv::mem::zalloc(static_cast<size_t>(n), sizeof(WIDE_PORT_INFO))));
    if (!ports) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (TALVEnclosureWidePortInfoGet(pEnclosureInfo, ports.get(), n) < 0) {
        TALV_ERR("%s:%d Fail to TALVEnclosureWidePortInfoGet() for TALVEnclosureLinkCheck()");
        return -1;
    }
    const WIDE_PORT_INFO *p = ports.get();
    bool cabledDownstream = false;
    bool loneFarSide = false;
    for (int i = 0; i < n; ++i) {
        if (p[i].encPortType == talv::chain::kPortDownstream && p[i].targetUnique != 0) cabledDownstream = true;
        int same = 0;
        for (int j = 0; j < n; ++j) {
            // The count includes port i itself, and 0 (uncabled) is compared like any other far
            // side. Targets {A, A, B, 0} give a lone B and a lone 0; {A, A, 0, 0} give none.
            if (p[j].targetUnique == p[i].targetUnique) ++same;
        }
        if (same == 1) loneFarSide = true;
    }
    const WIDE_PORT_INFO &port = p[wideIdx];
    // With {A, A, 0} and A on downstream ports, port 2 is refused even if it is marked valid. With
    // {A, A, 0, 0} nothing is lone, so isValid decides.
    if (loneFarSide && port.targetUnique == 0 && cabledDownstream) {
        *pIsLinkOk = 0;  // a port left uncabled in the middle of a chain
    } else {
        *pIsLinkOk = port.isValid != 0 ? 1 : 0;
    }
    return 0;
}

// Runs the single-port check on each port and stops at the first bad one. *pIsLinkOk is set to 1
// before the loop, so its value counts only when the return is 0.
extern "C" TALVSAS_API int TALVEnclosureAllLinkCheck(const ENCLOSURE_INFO *pEnclosureInfo, int *pIsLinkOk) {
    if (pIsLinkOk == nullptr) return -1;
    int n = TALVEnclosurePortCountGet(pEnclosureInfo);
    if (n < 0) {
        TALV_ERR("%s:%d Fail to TALVEnclosurePortCountGet() for TALVEnclosureLinkCheck()");
        return -1;
    }
    *pIsLinkOk = 1;
    for (int i = 0; i < n; ++i) {
        int ok = 0;
        if (TALVEnclosureLinkCheck(pEnclosureInfo, i, &ok) == -1) {
            TALV_ERR("%s:%d Fail to TALVEnclosureLinkCheck() for TALVEnclosureAllLinkCheck()");
            return -1;
        }
        if (ok == 0) {
            *pIsLinkOk = 0;
            return 0;
        }
    }
    return 0;
}
