// Name of the device an expander hangs off: a host adapter ("host6") or a parent expander.
#include <stdio.h>
#include <string.h>

#include "log.h"
#include "sysfs.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureUpperLayerDeviceNameGet(const char *szExpanderName, char *szBuf, int size) {
    if (szExpanderName == nullptr || szBuf == nullptr || size <= 0 || !talv::sysfs::name_is_safe(szExpanderName)) {
        TALV_ERR("%s:%d Bad paramter");
        return -1;
    }

    // The expander's device folder sits in a port folder of the device above it, so four levels
    // up from the class entry ("../../../../" behind it) is that device's folder: the class link
    // is read once and the four levels are taken off the place it leads to.
    talv::sysfs::Path path;
    talv::sysfs::Path link;
    talv::sysfs::Path resolved;
    if (path.format("%s/%s/../../../../", talv::sysfs::kSasExpanderClass, szExpanderName) != 0 ||
        link.format("%s/%s", talv::sysfs::kSasExpanderClass, szExpanderName) != 0 ||
        talv::sysfs::link_path_of(link.c_str(), resolved) != 0) {
        TALV_ERR("%s:%d Failed to get real path of %s", path.c_str());
        return -1;
    }
    for (int level = 0; level < 4; ++level) {
        char *slash = strrchr(resolved.data(), '/');
        if (slash == nullptr || slash == resolved.data()) {
            TALV_ERR("%s:%d Failed to get real path of %s", path.c_str());
            return -1;
        }
        *slash = '\0';
    }

    const char *name = resolved.last_component();
    if (name == nullptr) {
        TALV_ERR("%s:%d Invalid real path format of %s", resolved.c_str());
        return -1;
    }
    snprintf(szBuf, static_cast<size_t>(size), "%s", name);
    return 0;
}
