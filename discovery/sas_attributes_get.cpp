// What the kernel shows of a SAS host adapter or expander by name: the expanders there are, a host
// adapter's firmware text and SAS address, an expander's SAS address.
#include <limits.h>

#include "errors.h"
#include "sysfs.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

// Reads attribute `attr` of kernel object `name` of class folder `dir` into buf; 0 or -1.
int attribute_text(const char *dir, const char *name, const char *attr, char *buf, int size) {
    talv::sysfs::Path path;
    if (path.format("%s/%s/%s", dir, name, attr) != 0) return -1;
    return TALVEnclosureFileContentGet(path.c_str(), buf, size);
}

int attribute_address(const char *dir, const char *name, const char *attr, uint64_t *address) {
    talv::sysfs::Path path;
    if (path.format("%s/%s/%s", dir, name, attr) != 0) return -1;
    return TALVEnclosureSASAddressGet(path.c_str(), address);
}

}  // namespace

extern "C" TALVSAS_API int SASExpanderEnum(struct _TLIBC_SZLIST **ppList) {
    TALV_BAD_PARAM_IF(ppList == nullptr, -1);
    // No expander class folder: no expanders.
    if (TLIBCFileCheckDir(talv::sysfs::kSasExpanderClass) == 0) return 0;
    PTLIBC_SZLIST found = nullptr;
    const int n = TLIBCFileEnumDir(talv::sysfs::kSasExpanderClass, 0, &found, INT_MAX);
    int rc = n < 0 ? -1 : 0;
    for (int i = 0; n > 0 && found != nullptr && i < found->nItem && rc == 0; ++i) {
        const char *name = TLIBCSzListGet(found, i);
        if (name != nullptr && TLIBCSzListPush(ppList, name) < 0) rc = -1;
    }
    TLIBCSzListFree(found);
    return rc;
}

extern "C" TALVSAS_API int TALVEnclosureHostControllerFirmwareGet(const char *szHostName, char *szBuf, int size) {
    TALV_BAD_PARAM_IF(szHostName == nullptr || !talv::sysfs::name_is_safe(szHostName) || szBuf == nullptr || size <= 0,
                      -1);
    return attribute_text(talv::sysfs::kScsiHostClass, szHostName, "version_fw", szBuf, size);
}

extern "C" TALVSAS_API int TALVEnclosureHostSASAddressGet(const char *szHostName, uint64_t *pSasAddress) {
    TALV_BAD_PARAM_IF(szHostName == nullptr || !talv::sysfs::name_is_safe(szHostName) || pSasAddress == nullptr, -1);
    return attribute_address(talv::sysfs::kScsiHostClass, szHostName, "host_sas_address", pSasAddress);
}

extern "C" TALVSAS_API int TALVEnclosureExpanderSASAddressGet(const char *szExpanderName, uint64_t *pSasAddress) {
    TALV_BAD_PARAM_IF(szExpanderName == nullptr || !talv::sysfs::name_is_safe(szExpanderName) || pSasAddress == nullptr,
                      -1);
    return attribute_address(talv::sysfs::kSasDeviceClass, szExpanderName, "sas_address", pSasAddress);
}
