// The native paths of a multipath disk and the disk id a device stands for, from the disk's
// `holders/` and `slaves/` folders in sysfs.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "disk/disk_path.h"
#include "errors.h"
#include "guards.h"
#include "sysfs.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

// Whether `name` is a disk name the lookups answer for: "sas..." (a disk, or the multipath device
// standing on native paths) or "nSas..." (a native path).
bool disk_like(const char *name) { return strncmp(name, "sas", 3) == 0 || strncmp(name, "nSas", 4) == 0; }

// The number of a disk name: the decimal digits from its first digit on (0 without).
long number_of(const char *name) {
    const char *digit = strpbrk(name, "0123456789");
    return digit != nullptr ? strtol(digit, nullptr, 10) : 0;
}

// The disk names in the folder "/sys/block/NAME/SUB", sorted by their number (then by name).
// 0 (no folder: no names), or -1 when memory ran out.
int block_entries(const char *name, const char *sub, talv::sysfs::DirList &list, std::vector<std::size_t> &order) {
    talv::sysfs::Path dir;
    if (dir.format("%s/%s/%s", talv::sysfs::kBlockClass, name, sub) != 0) return 0;
    talv::Fd fd(talv::sysfs::open_dir(dir.c_str()));
    if (!fd.ok()) return fd.get() == -ENOMEM ? -1 : 0;
    if (talv::sysfs::list_dir_at(fd.get(), "", list) == -ENOMEM) return -1;
    for (std::size_t i = 0; i < list.count(); ++i) {
        if (disk_like(list.name(i)) && talv::disk::disk_name_is_safe(list.name(i))) order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        long na = number_of(list.name(a));
        long nb = number_of(list.name(b));
        return na != nb ? na < nb : strcmp(list.name(a), list.name(b)) < 0;
    });
    return 0;
}

// The first holder of a native path ("sas12" for "nSas3"), copied into `out`. 1 found, 0 none,
// -1 when memory ran out.
int holder_of(const char *name, char *out, std::size_t size) {
    talv::sysfs::DirList list;
    std::vector<std::size_t> order;
    if (block_entries(name, "holders", list, order) != 0) return -1;
    if (order.empty()) return 0;
    talv::disk::copy_text(out, size, list.name(order.front()));
    return 1;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureDiskNativePathEnum(const char *szDev, struct _TLIBC_SZLIST **ppList) {
    TALV_BAD_PARAM_IF(szDev == nullptr || ppList == nullptr || *ppList == nullptr, -1);
    const char *name = talv::disk::without_dev(szDev);
    TALV_BAD_PARAM_IF(!talv::disk::disk_name_is_safe(name), -1);
    char disk[NAME_MAX + 1];
    talv::disk::copy_text(disk, sizeof disk, name);
    if (strncmp(disk, "nSas", 4) == 0) {
        int held = holder_of(name, disk, sizeof disk);
        if (held < 0) {
            TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        // A native path without a multipath device on it is its own one path.
        if (held == 0) return TLIBCSzListPush(ppList, name) < 0 ? -1 : 0;
    }
    talv::sysfs::DirList list;
    std::vector<std::size_t> order;
    if (block_entries(disk, "slaves", list, order) != 0) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (std::size_t i : order) {
        if (TLIBCSzListPush(ppList, list.name(i)) < 0) return -1;  // the list recorded its error
    }
    return 0;
}

TALVSAS_API int TALVEnclosureDiskIdGetByDev(const char *szDev, int *pDiskId) {
    TALV_BAD_PARAM_IF(szDev == nullptr || pDiskId == nullptr, -1);
    const char *name = talv::disk::without_dev(szDev);
    TALV_BAD_PARAM_IF(!talv::disk::disk_name_is_safe(name), -1);
    char disk[NAME_MAX + 1];
    talv::disk::copy_text(disk, sizeof disk, name);
    if (strncmp(disk, "nSas", 4) == 0) {
        int held = holder_of(name, disk, sizeof disk);
        if (held < 0) TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        if (held <= 0) return -1;
    }
    if (strncmp(disk, "sas", 3) != 0) return -1;
    *pDiskId = atoi(disk + 3);
    return 0;
}

}  // extern "C"
