// Board name a SAS host adapter reports.
#include <stdio.h>

#include "discovery/read_cache.h"
#include "errors.h"
#include "sysfs.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureHostControllerModelGet(const char *szHostName, char *szBuf, int size) {
    talv::discovery::ReadCache cache;
    return talv::discovery::host_board_name(&cache, szHostName, szBuf, size);
}

int talv::discovery::host_board_name(ReadCache *e, const char *szHostName, char *szBuf, int size) {
    TALV_BAD_PARAM_IF(szHostName == nullptr || szBuf == nullptr || size <= 0 || !talv::sysfs::name_is_safe(szHostName),
                      -1);

    talv::sysfs::Path path;
    char board[256];
    if (path.format("%s/%s/%s", talv::sysfs::kScsiHostClass, szHostName, "board_name") != 0 ||
        file_content(e, path.c_str(), board, sizeof board) != 0) {
        TALV_ERR("%s:%d Fail to read from %s", path.c_str());
        return -1;
    }
    snprintf(szBuf, static_cast<size_t>(size), "%s", board);
    return 0;
}
