// The volatile state folder TALV_PATH_RUN_DIR, created on first need: 0755 whatever the umask,
// and refused when it is a symlink, another user's, or writable by others.
#include <errno.h>

#include "errors.h"
#include "state_open.h"
#include "state_paths.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureRunTalvsasFolderCreate(void) {
    static const char kFolder[] = TALV_PATH_RUN_DIR;
    if (talv::state::ensure_folder(kFolder, nullptr) == 0) return 0;
    const int err = errno;
    if (err == ELOOP || err == EPERM || err == EACCES) {
        TALV_ERR("%s:%d TALVSAS: state folder %s refused: %s", kFolder, talv::state::refusal(err));
        return -1;
    }
    // Something else of that name is not the folder: mkdir's own answer.
    errno = err == ENOTDIR ? EEXIST : err;
    TALV_ERR("%s:%d Fail to mkdir %s. err=%m", kFolder);
    return -1;
}
