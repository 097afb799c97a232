// Publishes the ordered enclosure list in "/run/talvsas/.encList" for every process of the
// appliance, and on multipath appliances keeps a copy in the persistent folder for the start-up
// check of the saved topology.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "cache/list_block.h"
#include "guards.h"
#include "sysfs.h"
#include "errors.h"
#include "log.h"
#include "root.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

constexpr const char kCache[] = "/run/talvsas/.encList";
constexpr const char kTemp[] = "/run/talvsas/encListTmp";
constexpr const char kSaved[] = "/var/lib/talvsas/.encList";
constexpr const char kSavedTemp[] = "/var/lib/talvsas/encListTmp";

// The persistent copy of the publication about to be renamed into place; best effort. It is
// copied to a temporary file beside the saved list, synced and renamed over it, so that a reader
// (the start-up check above all) opens the previous copy or the new one, whole, and a crash
// during the copy leaves the previous one. The publisher lock serialises the copies.
void save_persistent_copy(const char *ktemp) {
    if (TALVEnclosureVarLibFolderCreate() != 0) TALV_ERR("%s:%d TALVEnclosureVarLibFolderCreate Fail");
    // The copy program is the host's: it gets the paths under the root.
    talv::sysfs::Path src;
    talv::sysfs::Path dst;
    bool copied = talv::sysfs::host_path_of(ktemp, src) == 0 && talv::sysfs::host_path_of(kSavedTemp, dst) == 0 &&
                  TLIBCExec("/bin/cp", "-f", src.c_str(), dst.c_str(), static_cast<const char *>(nullptr)) >= 0;
    if (copied) {
        talv::Fd fd(talv::root::open(kSavedTemp, O_RDONLY | O_CLOEXEC));
        copied = fd.ok() && ::fsync(fd.get()) == 0;
    }
    if (!copied || talv::root::rename(kSavedTemp, kSaved) != 0) {
        TALV_ERR("%s:%d cp failed: Src=%s Dest=%s", ktemp, kSaved);
        if (talv::root::unlink(kSavedTemp) != 0 && errno != ENOENT) {
            TALV_ERR("%s:%d Fail to remove %s. err=%m", kSavedTemp);
        }
        return;
    }
    talv::Fd folder(talv::root::open("/var/lib/talvsas/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.ok()) (void)::fsync(folder.get());
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureListCacheUpdate(void) {
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) return -1;
    talv::EncList block;
    const int length = TALVEnclosureSerializedListGet(block.out());
    if (length < 0) {
        TALV_ERR("%s:%d failed to get serialized enclosure list");
        return -1;
    }
    if (TALVEnclosureListTransferToWrite(block.get()) != 0) {
        TALV_ERR("%s:%d failed to tranfer list into file format");
        return -1;
    }
    // Whether the appliance keeps a persistent copy; an answer lost for want of memory fails the
    // publication rather than skip the copy the next start-up check relies on.
    TLIBCErrSetEx(0, TALV_UNIT, __LINE__);
    const int multipath = TLIBCSupportMultipath();
    if (TLIBCErrGet() == TLIBC_ERR_OUT_OF_MEMORY) return -1;
    const talv::cache::Publication publication{TALV_UNIT, kCache, kTemp, multipath != 0 ? save_persistent_copy : nullptr};
    return talv::cache::publish(publication, block.get(), static_cast<size_t>(length));
}
