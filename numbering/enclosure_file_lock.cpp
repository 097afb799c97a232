// Advisory whole-file locks on lock files, shared by every process of the appliance.
//
// A lock belongs to the open file description: a second acquisition by the same process opens a
// second description and conflicts with the first like a foreign one. Lock files are 0600 and
// belong to the writers' user, so no other user of the machine can open, let alone hold, them.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "guards.h"
#include "log.h"
#include "state_open.h"
#include "talvsas.h"
#include "timing.h"

namespace {

constexpr int kLockAttempts = 11;
constexpr unsigned kLockPollMs = 1000;

// Opens (creating) the lock file and polls the non-blocking lock `mode`.
int lock_get(const char *szPath, int mode, bool exclusive) {
    if (szPath == nullptr) {
        TALV_ERR("%s:%d error parameter");
        return -1;
    }
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) {
        TALV_ERR("%s:%d Create folder fail");
        return -1;
    }
    // Created 0600 whatever the umask, never through a symlink, and only the writers' user's: a
    // lock file any user could open is a lock any user could hold.
    talv::Fd fd(talv::state::open_lock(szPath));
    if (!fd.ok()) {
        const int err = errno;
        TALV_ERR("%s:%d Failed to get read lock(%s)", szPath);
        if (err == ELOOP || err == EISDIR || err == EINVAL || err == EPERM) {
            TALV_ERR("%s:%d TALVSAS: lock file %s refused: %s", szPath, talv::state::refusal(err));
        }
        return -1;
    }
    for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
        if (flock(fd.get(), mode | LOCK_NB) == 0) return fd.release();
        if (attempt < kLockAttempts) talv::sleep_ms(kLockPollMs);
    }
    if (exclusive) {
        TALV_ERR("%s:%d Get read/write lock(%s) timeout", szPath);
    } else {
        TALV_ERR("%s:%d Get read lock(%s) timeout", szPath);
    }
    return -1;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureReadLockGet(const char *szPath) { return lock_get(szPath, LOCK_SH, false); }

TALVSAS_API int TALVEnclosureReadWriteLockGet(const char *szPath) { return lock_get(szPath, LOCK_EX, true); }

TALVSAS_API void TALVEnclosureLockRelease(int *pFd) {
    if (pFd == nullptr) {
        TALV_ERR("%s:%d error parameter");
        return;
    }
    if (*pFd < 0) return;
    flock(*pFd, LOCK_UN);
    close(*pFd);
    *pFd = -1;
}

}  // extern "C"
