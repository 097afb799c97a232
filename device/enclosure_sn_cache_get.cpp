// Serial numbers of an expansion unit from the shared cache file; a miss rebuilds the cache once.
#include "log.h"
#include "sn_cache_files.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

TALVSAS_API int TALVEnclosureGetSNFromCache(const ENCLOSURE_INFO *pEnclosureInfo, char *buf, int size, int type) {
    if (pEnclosureInfo == nullptr || buf == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (TLIBCFileExist(talv::sn::kCacheFile) == 0) {
        TALVEnclosureSnCacheUpdate();
        if (TLIBCFileExist(talv::sn::kCacheFile) == 0) {
            TALV_ERR("%s:%d Failed to stat shared status file.");
            return -1;
        }
    }
    char key[32] = {};
    if (!talv::sn::make_key(static_cast<unsigned long long>(pEnclosureInfo->unique), type, key, sizeof key)) {
        TALV_ERR("%s:%d Unknown SN Type");
        return -1;
    }
    int rc = TLIBCFileGetKeyValue(talv::sn::kCacheFile, key, buf, size, 0);
    if (rc == 0) {
        // A unit the cache does not know yet: rebuild once and look again.
        TALVEnclosureSnCacheUpdate();
        rc = TLIBCFileGetKeyValue(talv::sn::kCacheFile, key, buf, size, 0);
        if (rc > 0) return 0;
    }
    if (rc <= 0) {
        TALV_ERR("%s:%d TLIBCFileGetKeyValue() failed. file:%s, dev node:%s[0x%04X %s:%d]", talv::sn::kCacheFile,
                 key, TALV_ERR_TAIL_ARGS);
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
