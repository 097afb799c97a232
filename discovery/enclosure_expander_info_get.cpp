// Expander model text and the filled expander node.
#include <stdio.h>

#include "discovery/read_cache.h"
#include "errors.h"
#include "sysfs.h"
#include "talvsas.h"
#include "talvses.h"

namespace {

using talv::discovery::ReadCache;

// One attribute of the expander's class folder through the file content reader.
int read_attribute(ReadCache *e, const char *name, const char *attribute, char *buf, int size) {
    talv::sysfs::Path path;
    if (path.format("%s/%s/%s", talv::sysfs::kSasExpanderClass, name, attribute) != 0) return -1;
    return talv::discovery::file_content(e, path.c_str(), buf, size);
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureExpanderModelGet(const char *szExpanderName, char *szBuf, int size) {
    talv::discovery::ReadCache cache;
    return talv::discovery::expander_model(&cache, szExpanderName, szBuf, size);
}

int talv::discovery::expander_model(ReadCache *e, const char *szExpanderName, char *szBuf, int size) {
    if (szExpanderName == nullptr || szBuf == nullptr || size <= 0 || !talv::sysfs::name_is_safe(szExpanderName))
        return -1;

    char vendor[256];
    char product[256];
    if (read_attribute(e, szExpanderName, "vendor_id", vendor, sizeof vendor) != 0) return -1;
    if (read_attribute(e, szExpanderName, "product_id", product, sizeof product) != 0) return -1;
    snprintf(szBuf, static_cast<size_t>(size), "%s-%s", vendor, product);
    return 0;
}

extern "C" TALVSAS_API int TALVEnclosureExpanderInfoGet(const char *szExpanderName, EXPANDER_INFO *pExpanderInfo,
                                                        int isMaster) {
    talv::discovery::ReadCache cache;
    return talv::discovery::expander_info(&cache, szExpanderName, pExpanderInfo, isMaster);
}

int talv::discovery::expander_info(ReadCache *e, const char *szExpanderName, EXPANDER_INFO *pExpanderInfo,
                                   int isMaster) {
    TALV_BAD_PARAM_IF(
        szExpanderName == nullptr || pExpanderInfo == nullptr || !talv::sysfs::name_is_safe(szExpanderName), -1);

    pExpanderInfo->isMaster = isMaster;
    snprintf(pExpanderInfo->name, sizeof pExpanderInfo->name, "%s", szExpanderName);

    if (TALVSESExpanderDevNodeGet(szExpanderName, pExpanderInfo->devNode, sizeof pExpanderInfo->devNode) == -1) {
        TALV_ERR("%s:%d TALVSESExpanderDevNodeGet() failed. expandername:%s [0x%04X %s:%d]", szExpanderName,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }

    talv::sysfs::Path path;
    uint64_t sasAddress = 0;
    if (path.format("%s/%s/sas_address", talv::sysfs::kSasDeviceClass, szExpanderName) != 0 ||
        sas_address(e, path.c_str(), &sasAddress) == -1) {
        TALV_ERR("%s:%d TALVEnclosureSASAddressGet() failed. expandername:%s [0x%04X %s:%d]", szExpanderName,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }

    if (expander_model(e, szExpanderName, pExpanderInfo->model, sizeof pExpanderInfo->model) == -1) {
        TALV_ERR("%s:%d TALVEnclosureExpanderModelGet() failed. expandername:%s [0x%04X %s:%d]", szExpanderName,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }

    pExpanderInfo->sasAddress = sasAddress;
    pExpanderInfo->expanderId =
        isMaster != 0 ? master_expander_id(e, szExpanderName) : slave_expander_id(e, szExpanderName);
    pExpanderInfo->next = nullptr;
    return 0;
}
