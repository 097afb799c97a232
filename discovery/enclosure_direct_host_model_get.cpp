// Board name a SAS host adapter reports.
#include <limits.h>
#include <stdio.h>

#include "errors.h"
#include "sysfs.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureHostControllerModelGet(const char *szHostName, char *szBuf, int size) {
    if (szHostName == nullptr || szBuf == nullptr || size <= 0 || !talv::sysfs::name_is_safe(szHostName)) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    char path[PATH_MAX];
    char board[256];
    int n = snprintf(path, sizeof path, "%s%s/%s", "/sys/class/scsi_host/", szHostName, "board_name");
    if (n < 0 || static_cast<size_t>(n) >= sizeof path ||
        TALVEnclosureFileContentGet(path, board, sizeof board) != 0) {
        TALV_ERR("%s:%d Fail to read from %s", path);
        return -1;
    }
    snprintf(szBuf, static_cast<size_t>(size), "%s", board);
    return 0;
}
