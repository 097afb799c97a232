// Expander model text and the filled expander node.
#include <limits.h>
#include <stdio.h>

#include "errors.h"
#include "sysfs.h"
#include "talvsas.h"
#include "talvses.h"

namespace {

constexpr const char *kExpanderClass = "/sys/class/sas_expander/";

// One attribute of the expander's class folder through the file content reader.
int read_attribute(const char *name, const char *attribute, char *buf, int size) {
    char path[PATH_MAX];
    int n = snprintf(path, sizeof path, "%s%s/%s", kExpanderClass, name, attribute);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
    return TALVEnclosureFileContentGet(path, buf, size);
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureExpanderModelGet(const char *szExpanderName, char *szBuf, int size) {
    if (szExpanderName == nullptr || szBuf == nullptr || size <= 0 || !talv::sysfs::name_is_safe(szExpanderName))
        return -1;

    char vendor[256];
    char product[256];
    if (read_attribute(szExpanderName, "vendor_id", vendor, sizeof vendor) != 0) return -1;
    if (read_attribute(szExpanderName, "product_id", product, sizeof product) != 0) return -1;
    snprintf(szBuf, static_cast<size_t>(size), "%s-%s", vendor, product);
    return 0;
}

extern "C" TALVSAS_API int TALVEnclosureExpanderInfoGet(const char *szExpanderName, EXPANDER_INFO *pExpanderInfo,
                                                        int isMaster) {
    if (szExpanderName == nullptr || pExpanderInfo == nullptr || !talv::sysfs::name_is_safe(szExpanderName)) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    pExpanderInfo->isMaster = isMaster;
    snprintf(pExpanderInfo->name, sizeof pExpanderInfo->name, "%s", szExpanderName);

    if (TALVSESExpanderDevNodeGet(szExpanderName, pExpanderInfo->devNode, sizeof pExpanderInfo->devNode) == -1) {
        TALV_ERR("%s:%d TALVSESExpanderDevNodeGet() failed. expandername:%s [0x%04X %s:%d]", szExpanderName,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }

    char path[4096];
    uint64_t sasAddress = 0;
    int n = snprintf(path, sizeof path, "/sys/class/sas_device/%s/sas_address", szExpanderName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path || TALVEnclosureSASAddressGet(path, &sasAddress) == -1) {
        TALV_ERR("%s:%d TALVEnclosureSASAddressGet() failed. expandername:%s [0x%04X %s:%d]", szExpanderName,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }

    if (TALVEnclosureExpanderModelGet(szExpanderName, pExpanderInfo->model, sizeof pExpanderInfo->model) == -1) {
        TALV_ERR("%s:%d TALVEnclosureExpanderModelGet() failed. expandername:%s [0x%04X %s:%d]", szExpanderName,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }

    pExpanderInfo->sasAddress = sasAddress;
    pExpanderInfo->expanderId = isMaster != 0 ? TALVMasterExpanderModelIdGet(szExpanderName)
                                              : TALVSlaveExpanderModelIdGet(szExpanderName);
    pExpanderInfo->next = nullptr;
    return 0;
}
