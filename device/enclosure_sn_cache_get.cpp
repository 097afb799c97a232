// Serial numbers of an expansion unit from the shared cache file; a miss rebuilds the cache once.
#include "errors.h"
#include "sn_cache_files.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureGetSNFromCache(const ENCLOSURE_INFO *pEnclosureInfo, char *buf, int size, int type) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || buf == nullptr, -1);
    // One rebuild at most per read: a rebuild that just made the file would make the same again.
    bool rebuilt = false;
    if (TLIBCFileExist(talv::sn::kCacheFile) == 0) {
        TALVEnclosureSnCacheUpdate();
        rebuilt = true;
        TALV_ERR_RETURN_IF(TLIBCFileExist(talv::sn::kCacheFile) == 0, -1, "%s:%d Failed to stat shared status file.");
    }
    char key[32] = {};
    TALV_ERR_RETURN_IF(
        !talv::sn::make_key(static_cast<unsigned long long>(pEnclosureInfo->unique), type, key, sizeof key), -1,
        "%s:%d Unknown SN Type");
    int rc = TLIBCFileGetKeyValue(talv::sn::kCacheFile, key, buf, size, 0);
    if (rc == 0 && !rebuilt) {
        // A unit the cache does not know yet: rebuild once and look again.
        TALVEnclosureSnCacheUpdate();
        rc = TLIBCFileGetKeyValue(talv::sn::kCacheFile, key, buf, size, 0);
        if (rc > 0) return 0;
    }
    if (rc <= 0) {
        TALV_ERR("%s:%d TLIBCFileGetKeyValue() failed. file:%s, dev node:%s[0x%04X %s:%d]", talv::sn::kCacheFile, key,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }
    return 0;
}

TALVSAS_API int TALVEnclosureGetChassisSNFromCache(const ENCLOSURE_INFO *pEnclosureInfo, char *buf, int size) {
    return TALVEnclosureGetSNFromCache(pEnclosureInfo, buf, size, talv::sn::kChassis);
}

TALVSAS_API int TALVEnclosureGetModuleSNFromCache(const ENCLOSURE_INFO *pEnclosureInfo, char *buf, int size) {
    return TALVEnclosureGetSNFromCache(pEnclosureInfo, buf, size, talv::sn::kModule);
}

}  // extern "C"
