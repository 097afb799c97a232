// The phy, expander or host above a disk, by glob patterns relative to its SCSI device.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "disk/disk_path.h"
#include "guards.h"
#include "log.h"
#include "root.h"
#include "talvsas.h"

namespace {

// Indexed by kind. The SCSI device sits in target, end device and port folders: three levels up
// is the disk's port (its member phys), five levels up the device the port belongs to.
constexpr const char *kPatterns[] = {
    "/sys/block/%s/device/../../../phy-*",
    "/sys/block/%s/device/../../../../../expander-*",
    "/sys/block/%s/device/../../../../../host*",
};

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureSASSysfsAttrGetFromDisk(int kind, const char *szDiskName, char *szBuf,
                                                                 int size) {
    if (kind < 0 || kind >= static_cast<int>(sizeof kPatterns / sizeof kPatterns[0])) return -1;
    if (szDiskName == nullptr || szBuf == nullptr || size <= 0 || !talv::disk::disk_name_is_safe(szDiskName)) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char pattern[4096];
    if (!talv::disk::format_path(pattern, sizeof pattern, kPatterns[kind], szDiskName)) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    talv::Glob matches;
    if (talv::root::glob(pattern, 0, matches.fill()) != 0 || matches.count() == 0) {
        TALV_ERR("%s:%d failed to use glob to find disk path:%s", pattern);
        return -1;
    }
    const char *slash = strrchr(matches[0], '/');
    talv::disk::copy_text(szBuf, static_cast<size_t>(size), slash != nullptr ? slash + 1 : matches[0]);
    return 0;
}
