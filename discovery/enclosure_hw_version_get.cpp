// The appliance's hardware version: its model name without the maker prefix.
#include <string.h>

#include "log.h"
#include "talvsas.h"

namespace {
constexpr const char *kHwVersionPath = "/proc/sys/kernel/talv_hw_version";
}

extern "C" TALVSAS_API int TALVEnclosureHWVersionGet(char *szBuf, int size) {
    if (szBuf == nullptr) return -1;
    if (size > 0) memset(szBuf, 0, static_cast<size_t>(size));

    if (TALVEnclosureFileContentGet(kHwVersionPath, szBuf, size) != 0) {
        TALV_ERR("%s:%d Fail to get model name from %s.", kHwVersionPath);
        return -1;
    }
    char *suffix = strstr(szBuf, "-j");
    if (suffix != nullptr) *suffix = '\0';
    return 0;
}
