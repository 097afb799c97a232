// The start-up check of the saved topology: the working copy of the enclosure index record is
// restored from the persistent copy when every enclosure published last is still cabled the same
// way; otherwise both copies are forgotten so that indexes are given out afresh. Both changes
// are made under the index record's read-write lock, as every writer of the record makes its
// changes, and the restored working copy is put in place whole by the durable replace every
// writer of the record uses (so a check that dies half way leaves a temporary the next writer of
// the working copy removes).
#include <errno.h>
#include <limits.h>
#include <stdio.h>

#include "cache/list_block.h"
#include "durable_file.h"
#include "errors.h"
#include "guards.h"
#include "log.h"
#include "root.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "text_file.h"

namespace {

constexpr const char kSavedList[] = TALV_PATH_SAVED_LIST;
constexpr const char kRecordPersistent[] = TALV_PATH_INDEX_RECORD;
constexpr const char kRecordCache[] = TALV_PATH_INDEX_RECORD_CACHE;
constexpr const char kIndexLock[] = TALV_PATH_INDEX_LOCK;

// The index record lock, held while the copies change; logged when it cannot be had.
bool lock_record(talv::LockHandle &lock) {
    lock = talv::LockHandle(TALVEnclosureReadWriteLockGet(kIndexLock));
    if (lock.held()) return true;
    TALV_ERR("%s:%d TALVSAS: lock error");
    return false;
}

enum class Compare { Equal, NotEqual, Failed };

Compare link_compare(const ENCLOSURE_LIST *current, const ENCLOSURE_LIST *saved) {
    if (current == nullptr || saved == nullptr) {
        TALV_ERR("%s:%d TALVSAS: error parameters %p %p", static_cast<const void *>(current),
                 static_cast<const void *>(saved));
        return Compare::Failed;
    }
    // Same number of nodes.
    const ENCLOSURE_LIST *a = current;
    const ENCLOSURE_LIST *b = saved;
    while (a != nullptr && b != nullptr) {
        a = a->next;
        b = b->next;
    }
    if (a != nullptr || b != nullptr) {
        TALV_ERR("%s:%d TALVSAS: list count mismatch");
        return Compare::NotEqual;
    }
    for (const ENCLOSURE_LIST *n = current; n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *cur = n->info;
        const ENCLOSURE_INFO *match = nullptr;
        for (const ENCLOSURE_LIST *s = saved; s != nullptr; s = s->next) {
            if (cur == nullptr || s->info == nullptr) {
                TALV_ERR("%s:%d TALVSAS: error enc info %p %p", static_cast<const void *>(cur),
                         static_cast<const void *>(s->info));
                return Compare::Failed;
            }
            if (s->info->unique == cur->unique) {
                match = s->info;
                break;
            }
        }
        if (match == nullptr) return Compare::NotEqual;
        if (match->widePortNumber != cur->widePortNumber || match->isInternal != cur->isInternal) {
            TALV_ERR("%s:%d TALVSAS: widePortNumber or isInternal mismatch %llx",
                     static_cast<unsigned long long>(cur->unique));
            return Compare::NotEqual;
        }
        for (int i = 0; i < cur->widePortNumber; ++i) {
            if (cur->widePorts == nullptr || match->widePorts == nullptr) {
                TALV_ERR("%s:%d TALVSAS: error enc info %p %p", static_cast<const void *>(cur),
                         static_cast<const void *>(match));
                return Compare::Failed;
            }
            const WIDE_PORT_INFO &p = cur->widePorts[i];
            const WIDE_PORT_INFO &q = match->widePorts[i];
            if (p.targetUnique != q.targetUnique || p.targetPhyUsage != q.targetPhyUsage) {
                TALV_ERR("%s:%d TALVSAS: widePortInfo mismatch %llx", static_cast<unsigned long long>(cur->unique));
                return Compare::NotEqual;
            }
        }
    }
    return Compare::Equal;
}

void link_info_log(const ENCLOSURE_INFO *rec) {
    if (rec == nullptr) return;
    TALV_ERR("%s:%d TALVSAS: enclosure unique:%llx", static_cast<unsigned long long>(rec->unique));
    TALV_ERR("%s:%d TALVSAS: enclosure widePort max:%d", rec->widePortNumber);
    TALV_ERR("%s:%d TALVSAS: enclosure internal:%s", rec->isInternal != 0 ? "True" : "False");
    const int ports = TALVEnclosurePortCountGet(rec);
    if (ports == -1) {
        TALV_ERR("%s:%d TALVSAS: TALVEnclosurePortCountGet() failed.");
        return;
    }
    TALV_ERR("%s:%d TALVSAS: enclosure link info:");
    for (int i = 0; i < ports && rec->widePorts != nullptr; ++i) {
        const WIDE_PORT_INFO &p = rec->widePorts[i];
        if (p.targetUnique != 0) {
            TALV_ERR("%s:%d TALVSAS: \tlink %d is %llx port %d", i + 1, static_cast<unsigned long long>(p.targetUnique),
                     p.targetPhyUsage);
        } else {
            TALV_ERR("%s:%d TALVSAS: \tlink %d is empty.", i + 1);
        }
    }
}

void mismatch_log(const ENCLOSURE_LIST *current, const ENCLOSURE_LIST *saved) {
    TALV_ERR("%s:%d TALVSAS: -----------mismatch log-----------");
    for (const ENCLOSURE_LIST *n = current; n != nullptr; n = n->next) link_info_log(n->info);
    TALV_ERR("%s:%d TALVSAS: ----------------------------------");
    for (const ENCLOSURE_LIST *n = saved; n != nullptr; n = n->next) link_info_log(n->info);
    TALV_ERR("%s:%d TALVSAS: ----------------------------------");
    TALV_ERR("%s:%d TALVSAS: EnclosureList are not equal.");
}

// Both copies of the index record go, the persistent one first; false when one stays.
bool forget_record() {
    talv::LockHandle lock;
    if (!lock_record(lock)) return false;
    if (TLIBCFileExist(kRecordPersistent) != 0) {
        if (talv::root::remove(kRecordPersistent) != 0) {
            TALV_ERR("%s:%d TALVSAS: remove %s fail", kRecordPersistent);
            return false;
        }
    }
    if (TLIBCFileExist(kRecordCache) != 0 && talv::root::remove(kRecordCache) != 0) {
        TALV_ERR("%s:%d TALVSAS: remove %s fail", kRecordCache);
        return false;
    }
    return true;
}

// 0 restored, 1 nothing to restore (another check forgot the record meanwhile), or -1 after the
// log line.
int restore_record() {
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) {
        TALV_ERR("%s:%d TALVSAS: TALVEnclosureRunTalvsasFolderCreate Fail");
        return -1;
    }
    talv::LockHandle lock;
    if (!lock_record(lock)) return -1;
    if (TLIBCFileExist(kRecordPersistent) == 0) return 1;
    // The persistent copy, read whole, replaces the working copy whole: a reader never meets a
    // part.
    talv::textfile::Buffer saved;
    if (talv::textfile::read_file(kRecordPersistent, &saved) != 0 ||
        talv::durable::replace(kRecordCache, saved.data, saved.len) != 0) {
        TALV_ERR("%s:%d TALVSAS: cp failed: Src=%s Dest=%s", kRecordPersistent, kRecordCache);
        return -1;
    }
    return 0;
}

// The result, and whether the record stays.
int check(bool *keep) {
    *keep = false;
    if (TALVEnclosureVarLibFolderCreate() != 0) {
        TALV_ERR("%s:%d TALVSAS: TALVEnclosureVarLibFolderCreate Fail");
        return -1;
    }
    if (TLIBCFileExist(kSavedList) == 0 || TLIBCFileExist(kRecordPersistent) == 0) return 0;
    // Only the saved list itself, read whole and valid, can vouch for the cabling: a file of
    // another layout, cut short, or not a regular file is no saved topology (the reader of the
    // cache would answer with a fresh enumeration, and the cabling would be compared with itself).
    talv::EncList saved;
    void *block = nullptr;
    int err = 0;
    const talv::cache::ReadResult read = talv::cache::read_list_file(kSavedList, &block, &err);
    switch (read) {
    case talv::cache::ReadResult::Ok:
        saved.reset(static_cast<ENCLOSURE_LIST *>(block));
        break;
    case talv::cache::ReadResult::Missing:
    case talv::cache::ReadResult::Refused:
    case talv::cache::ReadResult::Short:
    case talv::cache::ReadResult::Stale:
        TALV_ERR("%s:%d TALVSAS: saved list %s is %s: the index record is forgotten", kSavedList,
                 talv::cache::read_result_text(read));
        return 0;
    case talv::cache::ReadResult::NoMemory:
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        [[fallthrough]];
    case talv::cache::ReadResult::Unread:
    case talv::cache::ReadResult::Damaged:
        TALV_ERR("%s:%d TALVSAS: saved list %s is %s", kSavedList, talv::cache::read_result_text(read));
        TALV_ERR("%s:%d TALVSAS: TALVEnclosureListGetFromFile() failed.");
        return -1;
    }
    talv::EncList current;
    if (TALVEnclosureListEnum(current.out()) != 0) {
        TALV_ERR("%s:%d TALVSAS: Fail to TALVEnclosureListEnum().");
        return -1;
    }
    switch (link_compare(current.get(), saved.get())) {
    case Compare::Failed:
        TALV_ERR("%s:%d TALVSAS: EnclosureListLinkCompare() failed.");
        return -1;
    case Compare::NotEqual:
        mismatch_log(current.get(), saved.get());
        return 0;
    case Compare::Equal:
        break;
    }
    TALV_ERR("%s:%d TALVSAS: EnclosureList are equal.");
    const int restored = restore_record();
    if (restored < 0) return -1;
    *keep = restored == 0;
    return 0;
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureListRecordCheck(void) {
    bool keep = false;
    const int result = check(&keep);
    // A record that cannot be forgotten is a failure, also after a mismatch.
    if (!keep && !forget_record()) return -1;
    return result;
}
