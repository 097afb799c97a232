// The controller role of the host adapter that a native multipath path hangs on.
#include <string.h>

#include "discovery/lookup_watch.h"
#include "disk/disk_path.h"
#include "guards.h"
#include "log.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVHostPortPriorityGetByNativeDisk(const char *pDiskName) {
    if (pDiskName == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    talv::discovery::OomWatch caps;
    const bool multipath = caps([] { return TLIBCSupportMultipath(); }) != 0;
    if (caps.seen()) return 0;
    if (!multipath || strstr(pDiskName, "nSas") == nullptr) {
        TALV_ERR("%s:%d %s is for multipath model and native disk only", "TALVHostPortPriorityGetByNativeDisk");
        return 0;
    }
    const char *name = talv::disk::without_dev(pDiskName);
    char host[4096];
    char expander[4096];
    if (TALVEncHostAndExpanderNameGetByDiskName(name, host, sizeof host, expander, sizeof expander) != 0) {
        TALV_ERR("%s:%d Failed to get host and expander name of %s", name);
        return 0;
    }
    talv::Owned<HOST_CONTROLLER_SPEC, TALVEnclosureHostControllerSpecFree> spec;
    if (TALVEnclosureHostControllerSpecGet(TALVEnclosureHostControllerModelIdGet(host), spec.out()) != 0 || !spec) {
        TALV_ERR("%s:%d Failed to get model spec: %s", host);
        return 0;
    }
    return spec->multipathRole;
}
