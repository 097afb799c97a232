// The phy, expander or host above a disk, by glob patterns relative to its SCSI device.
#include <string.h>

#include "disk/disk_path.h"
#include "errors.h"
#include "guards.h"
#include "log.h"
#include "sysfs.h"
#include "talvsas.h"

namespace {

// Indexed by kind. The SCSI device sits in target, end device and port folders: three levels up
// is the disk's port (its member phys), five levels up the device the port belongs to.
constexpr int kKinds = 3;

// The pattern of one kind for that disk, each format a literal: 0, or the Path's negative errno.
int pattern_of(talv::sysfs::Path &pattern, int kind, const char *disk) {
    switch (kind) {
    case 0:
        return pattern.format("/sys/block/%s/device/../../../phy-*", disk);
    case 1:
        return pattern.format("/sys/block/%s/device/../../../../../expander-*", disk);
    default:
        return pattern.format("/sys/block/%s/device/../../../../../host*", disk);
    }
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureSASSysfsAttrGetFromDisk(int kind, const char *szDiskName, char *szBuf,
                                                                int size) {
    if (kind < 0 || kind >= kKinds) return -1;
    TALV_BAD_PARAM_IF(
        szDiskName == nullptr || szBuf == nullptr || size <= 0 || !talv::disk::disk_name_is_safe(szDiskName), -1);
    talv::sysfs::Path pattern;
    TALV_BAD_PARAM_IF(pattern_of(pattern, kind, szDiskName) != 0, -1);
    talv::Glob matches;
    TALV_ERR_RETURN_IF(talv::sysfs::glob_of(pattern.c_str(), matches) != 0 || matches.count() == 0, -1,
                       "%s:%d failed to use glob to find disk path:%s", pattern.c_str());
    const char *slash = strrchr(matches[0], '/');
    talv::disk::copy_text(szBuf, static_cast<size_t>(size), slash != nullptr ? slash + 1 : matches[0]);
    return 0;
}
