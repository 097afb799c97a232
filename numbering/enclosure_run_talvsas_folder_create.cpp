// The volatile state folder TALV_PATH_RUN_DIR, created on first need.
#include <errno.h>
#include <sys/stat.h>

#include "errors.h"
#include "root.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureRunTalvsasFolderCreate(void) {
    static const char kFolder[] = TALV_PATH_RUN_DIR;
    if (TLIBCFileCheckDir(kFolder) != 0) return 0;
    if (talv::root::mkdir(kFolder, 0755) == 0) return 0;
    // Another process may have created it between the check and mkdir; anything else of that
    // name is not the folder.
    const int err = errno;
    if (err == EEXIST && TLIBCFileCheckDir(kFolder) != 0) return 0;
    errno = err;
    TALV_ERR("%s:%d Fail to mkdir %s. err=%m", kFolder);
    return -1;
}
