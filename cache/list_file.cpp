// Shared list files are replaced whole by the durable replace: written to the temporary file the
// layout gives beside them under the publisher lock, made durable and renamed into place, so a
// reader opens the previous or the new complete file and a failed publication leaves the
// previous one in place.
#include <errno.h>

#include "cache/list_block.h"
#include "durable_file.h"
#include "guards.h"
#include "log.h"
#include "talvsas.h"

namespace talv::cache {

int file_form_list(talv::EncList &block, const char *unit, const char *what) {
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) return -1;
    const int length = TALVEnclosureSerializedListGet(block.out());
    if (length < 0) {
        talv::log_write(LOG_ERR, "%s:%d failed to get serialized %s", unit, __LINE__, what);
        return -1;
    }
    if (TALVEnclosureListTransferToWrite(block.get()) != 0) {
        talv::log_write(LOG_ERR, "%s:%d failed to tranfer list into file format", unit, __LINE__);
        return -1;
    }
    return length;
}

int file_form_of(const ENCLOSURE_LIST *list, talv::EncList &block, const char *unit, const char *what) {
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) return -1;
    const int length = serialize_new(list, block.out());
    if (length < 0) {
        talv::log_write(LOG_ERR, "%s:%d failed to get serialized %s", unit, __LINE__, what);
        return -1;
    }
    if (TALVEnclosureListTransferToWrite(block.get()) != 0) {
        talv::log_write(LOG_ERR, "%s:%d failed to tranfer list into file format", unit, __LINE__);
        return -1;
    }
    return length;
}

int publish(const Publication &p, const void *data, size_t len) {
    talv::durable::Options options;
    options.temp = talv::durable::Temp::Fixed;
    options.fixed_temp = p.ktemp;
    options.lock = p.klock;
    options.lock_temp = true;
    options.keep_mode = false;
    options.before_rename = p.before_rename;
    talv::durable::Failure why;
    if (talv::durable::replace(p.kpath, data, len, options, &why) == 0) return 0;
    switch (why.step) {
    case talv::durable::Step::LockOpen:
        talv::log_write(LOG_ERR, "%s:%d Failed to open shared status file, %s", p.unit, __LINE__, p.klock);
        break;
    case talv::durable::Step::Lock:
        talv::log_write(LOG_ERR, "%s:%d Failed to lock %s, errno:%d", p.unit, __LINE__, p.klock, why.error);
        break;
    case talv::durable::Step::Name:
    case talv::durable::Step::Create:
    case talv::durable::Step::Target:
    case talv::durable::Step::Unsafe:
        talv::log_write(LOG_ERR, "%s:%d Failed to open shared status file, %s", p.unit, __LINE__, p.ktemp);
        break;
    case talv::durable::Step::Write:
        talv::log_write(LOG_ERR, "%s:%d Failed to write whole enclosure info information, read size:%zd, errno:%d",
                        p.unit, __LINE__, static_cast<ssize_t>(why.written), why.error);
        break;
    case talv::durable::Step::Sync:
        talv::log_write(LOG_ERR, "%s:%d Failed to sync %s, errno:%d", p.unit, __LINE__, p.ktemp, why.error);
        break;
    case talv::durable::Step::Rename:
        talv::log_write(LOG_ERR, "%s:%d rename fail", p.unit, __LINE__);
        break;
    case talv::durable::Step::Folder:
    case talv::durable::Step::None:
        talv::log_write(LOG_ERR, "%s:%d Failed to sync the folder of %s, errno:%d", p.unit, __LINE__, p.kpath,
                        why.error);
        break;
    }
    return -1;
}

}  // namespace talv::cache
