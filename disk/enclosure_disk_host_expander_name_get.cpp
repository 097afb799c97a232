// The host and the nearest expander on a disk's device path.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "disk/disk_path.h"
#include "log.h"
#include "root.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEncHostAndExpanderNameGetByDiskName(const char *szDiskName, char *szHost, int hostSize,
                                                                   char *szExpanderName, int expanderSize) {
    if (szDiskName == nullptr || szHost == nullptr || szExpanderName == nullptr || hostSize <= 0 ||
        expanderSize <= 0 || !talv::sysfs::name_is_safe(szDiskName)) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char path[PATH_MAX];
    if (!talv::disk::format_path(path, sizeof path, "/sys/block/%s", szDiskName)) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char real[PATH_MAX];
    if (talv::root::realpath(path, real) == nullptr) {
        TALV_ERR("%s:%d failed to find realpath of %s", path);
        return -1;
    }

    // Later components are nearer to the disk: the last expander and the last host win.
    szExpanderName[0] = '\0';
    szHost[0] = '\0';
    for (char *part = real; *part != '\0';) {
        char *end = strchr(part, '/');
        if (end != nullptr) *end = '\0';
        if (*part != '\0') {
            if (strstr(part, "expander") != nullptr) talv::disk::copy_text(szExpanderName, static_cast<size_t>(expanderSize), part);
            if (strstr(part, "host") != nullptr) talv::disk::copy_text(szHost, static_cast<size_t>(hostSize), part);
        }
        if (end == nullptr) break;
        part = end + 1;
    }
    if (szHost[0] == '\0') {
        TALV_ERR("%s:%d Failed to find %s's host", szDiskName);
        return -1;
    }
    return 0;
}
