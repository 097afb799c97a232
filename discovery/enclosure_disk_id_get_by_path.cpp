// The disk ID named by a disk's sysfs path ("...block:sas12" or, on a current kernel,
// ".../block/sas12" gives 12).
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "errors.h"
#include "guards.h"
#include "sysfs.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

// The first position of `field` from which a non-zero decimal number reads gives the disk's number.
int number_in(const char *field, int *pDiskId) {
    for (const char *p = field; *p != '\0'; ++p) {
        char *end = nullptr;
        errno = 0;
        long v = strtol(p, &end, 10);
        if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX || v == 0) continue;
        *pDiskId = static_cast<int>(v);
        return 0;
    }
    return -1;
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureDiskIdGetByPath(const char *szDiskPath, int *pDiskId) {
    TALV_BAD_PARAM_IF(szDiskPath == nullptr || pDiskId == nullptr, -1);
    // A current kernel's ".../H:C:T:L/block/NAME": the name is the last component, and the colons
    // before it belong to the SCSI address.
    const char *name = talv::sysfs::disk_name_of_path(szDiskPath);
    if (name != nullptr && name[-1] == '/') return number_in(name, pDiskId);
    talv::SzList fields(TLIBCSzListAlloc(512));
    if (!fields) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    PTLIBC_SZLIST raw = fields.release();
    int count = TLIBCStrSep(szDiskPath, ":", &raw);
    fields.reset(raw);
    if (count < 1 || !fields || fields->nItem < 1) {
        TALV_ERR("%s:%d TLIBCStrSep() failed. DiskPath:%s [0x%04X %s:%d]", szDiskPath, TALV_ERR_TAIL_ARGS);
        return -1;
    }
    const char *last = TLIBCSzListGet(fields.get(), fields->nItem - 1);
    if (last == nullptr) return -1;
    return number_in(last, pDiskId);
}
