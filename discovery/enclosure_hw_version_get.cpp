// The appliance's hardware version: its model name without the maker prefix.
#include <string.h>

#include "discovery/read_cache.h"
#include "log.h"
#include "sysfs.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureHWVersionGet(char *szBuf, int size) {
    talv::discovery::ReadCache cache;
    return talv::discovery::hw_version(&cache, szBuf, size);
}

int talv::discovery::hw_version(ReadCache *e, char *szBuf, int size) {
    if (szBuf == nullptr) return -1;
    if (size > 0) memset(szBuf, 0, static_cast<size_t>(size));

    if (file_content(e, talv::sysfs::kHwVersionPath, szBuf, size) != 0) {
        TALV_ERR("%s:%d Fail to get model name from %s.", talv::sysfs::kHwVersionPath);
        return -1;
    }
    talv::sysfs::hw_version_cut(szBuf);
    return 0;
}
