// Name of the device an expander hangs off: a host adapter ("host6") or a parent expander.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "log.h"
#include "root.h"
#include "sysfs.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureUpperLayerDeviceNameGet(const char *szExpanderName, char *szBuf, int size) {
    if (szExpanderName == nullptr || szBuf == nullptr || size <= 0 ||
        !talv::sysfs::name_is_safe(szExpanderName)) {
        TALV_ERR("%s:%d Bad paramter");
        return -1;
    }

    // The expander's device folder sits in a port folder of the device above it, so four levels
    // up from the class entry is that device's folder.
    char path[PATH_MAX];
    int n = snprintf(path, sizeof path, "/sys/class/sas_expander/%s/../../../../", szExpanderName);
    char resolved[PATH_MAX];
    if (n < 0 || static_cast<size_t>(n) >= sizeof path || talv::root::realpath(path, resolved) == nullptr) {
        TALV_ERR("%s:%d Failed to get real path of %s", path);
        return -1;
    }

    const char *slash = strrchr(resolved, '/');
    if (slash == nullptr) {
        TALV_ERR("%s:%d Invalid real path format of %s", resolved);
        return -1;
    }
    snprintf(szBuf, static_cast<size_t>(size), "%s", slash + 1);
    return 0;
}
