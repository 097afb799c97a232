// The host and the nearest expander on a disk's device path.
#include <string.h>

#include "disk/disk_path.h"
#include "errors.h"
#include "log.h"
#include "sysfs.h"
#include "talvsas.h"

// Resolves the disk's /sys/block entry to its real device path and walks the components once,
// keeping the last name containing "expander" and the last containing "host". A host is required
// for success, while an empty expander name is a valid result: by_dev reads it as a disk on a host
// port. When the parameters are bad or the path cannot be resolved, both output buffers stay
// untouched.
extern "C" TALVSAS_API int TALVEncHostAndExpanderNameGetByDiskName(const char *szDiskName, char *szHost, int hostSize,
                                                                   char *szExpanderName, int expanderSize) {
    TALV_BAD_PARAM_IF(szDiskName == nullptr || szHost == nullptr || szExpanderName == nullptr || hostSize <= 0 ||
                          expanderSize <= 0 || !talv::sysfs::name_is_safe(szDiskName),
                      -1);
    talv::sysfs::Path path;
    TALV_BAD_PARAM_IF(path.format("/sys/block/%s", szDiskName) != 0, -1);
    talv::sysfs::Path real;
    TALV_ERR_RETURN_IF(talv::sysfs::link_path_of(path.c_str(), real) != 0, -1, "%s:%d failed to find realpath of %s",
                       path.c_str());

    // Later components are nearer to the disk: the last expander and the last host win.
    szExpanderName[0] = '\0';
    // Must be emptied before the walk, since the check after it takes an empty string as no host
    // found.
    szHost[0] = '\0';
    talv::disk::each_component(real.c_str(), [&](const char *part) {
        if (strstr(part, "expander") != nullptr)
            talv::disk::copy_text(szExpanderName, static_cast<size_t>(expanderSize), part);
        if (strstr(part, "host") != nullptr) talv::disk::copy_text(szHost, static_cast<size_t>(hostSize), part);
    });
    TALV_ERR_RETURN_IF(szHost[0] == '\0', -1, "%s:%d Failed to find %s's host", szDiskName);
    return 0;
}
