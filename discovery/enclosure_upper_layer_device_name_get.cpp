// Name of the device an expander hangs off: a host adapter ("host6") or a parent expander.
#include <stdio.h>

#include "log.h"
#include "sysfs.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureUpperLayerDeviceNameGet(const char *szExpanderName, char *szBuf, int size) {
    if (szExpanderName == nullptr || szBuf == nullptr || size <= 0 || !talv::sysfs::name_is_safe(szExpanderName)) {
        TALV_ERR("%s:%d Bad paramter");
        return -1;
    }

    // The expander's device folder sits in a port folder of the device above it, so four levels
    // up from the class entry is that device's folder.
    talv::sysfs::Path path;
    talv::sysfs::Path resolved;
    if (path.format("%s/%s/../../../../", talv::sysfs::kSasExpanderClass, szExpanderName) != 0 ||
        talv::sysfs::realpath_of(path.c_str(), resolved) != 0) {
        TALV_ERR("%s:%d Failed to get real path of %s", path.c_str());
        return -1;
    }

    const char *name = resolved.last_component();
    if (name == nullptr) {
        TALV_ERR("%s:%d Invalid real path format of %s", resolved.c_str());
        return -1;
    }
    snprintf(szBuf, static_cast<size_t>(size), "%s", name);
    return 0;
}
