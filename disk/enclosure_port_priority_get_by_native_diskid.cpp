// The controller role of the host adapter that a native multipath path hangs on.
#include <string.h>

#include "disk/disk_path.h"
#include "errors.h"
#include "guards.h"
#include "oom_watch.h"
#include "talvcore.h"
#include "talvsas.h"

// Finds the host above a native path, looks up that adapter's catalogue record and returns its
// multipathRole, which path_priority weighs as 1 or 2. Failures return 0 rather than -1, and
// TALVEnclosureMultipathDiskPathPriorityGet treats 0 as an error, so a record whose role is 0
// looks the same as a failed lookup.
extern "C" TALVSAS_API int TALVHostPortPriorityGetByNativeDisk(const char *pDiskName) {
    TALV_BAD_PARAM_IF(pDiskName == nullptr, 0);
    talv::mem::OomWatch caps;
    const bool multipath = caps([] { return TLIBCSupportMultipath(); }) != 0;
    if (caps.seen()) return 0;
    TALV_ERR_RETURN_IF(!multipath || strstr(pDiskName, "nSas") == nullptr, 0,
                       "%s:%d %s is for multipath model and native disk only", "TALVHostPortPriorityGetByNativeDisk");

    const char *name = talv::disk::without_dev(pDiskName);
    char host[4096];
    char expander[4096];
    // The lookup rejects a null expander buffer, so one is passed although only the host is used.
    TALV_ERR_RETURN_IF(TALVEncHostAndExpanderNameGetByDiskName(name, host, sizeof host, expander, sizeof expander) != 0,
                       0, "%s:%d Failed to get host and expander name of %s", name);
    talv::Owned<HOST_CONTROLLER_SPEC, TALVEnclosureHostControllerSpecFree> spec;
    TALV_ERR_RETURN_IF(
        TALVEnclosureHostControllerSpecGet(TALVEnclosureHostControllerModelIdGet(host), spec.out()) != 0 || !spec, 0,
        "%s:%d Failed to get model spec: %s", host);
    return spec->multipathRole;
}
