// One record per physical expansion enclosure on multipath appliances: the records of its paths
// are merged into one that carries them, with disk IDs of the multipath devices.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "alloc.h"
#include "discovery/read_cache.h"
#include "errors.h"
#include "guards.h"
#include "oom_watch.h"
#include "sysfs.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

using talv::SzList;

// The multipath device standing on a native path's disk, 0 when none is found.
int MultipathHolderDiskIdGet(int nativeDiskID) {
    // Disk IDs start at 1; 0 is the empty slot in the ID arrays, so the caller filters it out
    // before asking.
    if (nativeDiskID <= 0) {
        TALV_ERR("%s:%d Invaild Argument (%s)=[%d]\n", "(0 < nativeDiskID)", 0);
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    talv::sysfs::Path dir;
    // Disk 3 is looked up in the folder nSas3/holders/ of the block class.
    if (dir.format("%s/%s%d/holders/", talv::sysfs::kBlockClass, "nSas", nativeDiskID) != 0 ||
        TLIBCFileCheckDir(dir.c_str()) == 0) {
        TALV_ERR("%s:%d Holder path is not existed: %s", dir.c_str());
        return 0;
    }
    SzList entries(TLIBCSzListAlloc(1024));
    if (!entries) {
        TALV_ERR("%s:%d Failed to alloc pFileList");
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return 0;
    }
    int count = TLIBCFileEnumDir(dir.c_str(), 0, entries.inout(), 64);
    // A holders folder without entries is an ordinary answer, so it gives 0 without a log line.
    // The list is handed over by address, hence the second look at the pointer.
    if (count < 1 || !entries) return 0;
    const char *first = TLIBCSzListGet(entries.get(), 0);
    int id = 0;
    // Only the first holder counts: "sas5" gives 5, while a name without that form gives 0.
    if (first == nullptr || sscanf(first, "sas%d", &id) != 1) {
        TALV_ERR("%s:%d Failed to get disk id from %s", first != nullptr ? first : "");
        return 0;
    }
    return id;
}

// A new array of `size` disk IDs translated to the multipath devices of the paths' disks.
int MultipathDiskIdsMerge(talv::discovery::ReadCache *e, const int *primary, const int *secondary, int size,
                          int **ppTargetDisks) {
    if (ppTargetDisks == nullptr) {
        TALV_ERR("%s:%d Invaild Argument (%s)=[%d]\n", "(((void *)0) != ppTargetDisks)", 0);
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // An enclosure without slots is valid only when neither path has an array; the result is then
    // a null array and success.
    if (size == 0) {
        if (primary != nullptr || secondary != nullptr) return -1;
        *ppTargetDisks = nullptr;
        return 0;
    }
    // The secondary array may be missing, as for a single path, but the primary one may not.
    if (size < 0 || primary == nullptr) return -1;
    // Zeroed, so that a slot no holder is found for reads as empty.
    auto *ids = static_cast<int *>(talv::mem::zalloc(static_cast<size_t>(size), sizeof(int)));
    if (ids == nullptr) {
        TALV_ERR("%s:%d Failed to allocate Disk Array");
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Without the multipath daemon no holder is looked up: the caller gets an array of zeros, and
    // that is success.
    if (e->process_alive("/sbin/multipathd") != 0) {
        // A holder that is not there leaves its slot empty; one that could not be looked up for
        // want of memory fails the array.
        talv::mem::OomWatch watch;
        for (int i = 0; i < size; ++i) {
            // Slots of the two paths correspond by index. With primary {3, 0} and secondary {7,
            // 8}, slot 0 takes the holder of nSas3, or that of nSas7 if there is none, and slot 1
            // takes the holder of nSas8.
            if (primary[i] > 0) ids[i] = watch([&] { return MultipathHolderDiskIdGet(primary[i]); });
            if (ids[i] == 0 && secondary != nullptr && secondary[i] > 0) {
                ids[i] = watch([&] { return MultipathHolderDiskIdGet(secondary[i]); });
            }
        }
        // The array is dropped before it is handed out, since a 0 left by a lack of memory looks
        // the same as an empty slot.
        if (watch.seen()) {
            free(ids);
            TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    *ppTargetDisks = ids;
    return 0;
}

// A copy of a list of nodes (each one allocated, its `next` relinked); -1 when memory ran out
// (the partial copy freed, out of memory recorded).
template <typename T, void (*FreeList)(T *)>
int copy_list(const T *src, T **out) {
    // `tail` is the address of the pointer the next node goes into, first `head` and then each
    // `next`, so the order is kept and an empty source gives a null list.
    T *head = nullptr;
    T **tail = &head;
    for (; src != nullptr; src = src->next) {
        auto *n = static_cast<T *>(talv::mem::zalloc(1, sizeof(T)));
        if (n == nullptr) {
            TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
            // The partial list ends in a null `next` after each round, so it can be freed at any
            // point.
            FreeList(head);
            return -1;
        }
        *n = *src;
        // The struct copy brought the source's `next` along; left in place, freeing a partial copy
        // would run on into the source's nodes.
        n->next = nullptr;
        *tail = n;
        tail = &n->next;
    }
    *out = head;
    return 0;
}

// Adds the log line for the failing list; the error code is already set by copy_list.
int copy_hba_list(const HBA_INFO *src, HBA_INFO **out) {
    if (copy_list<HBA_INFO, TALVEnclosureHBAListFree>(src, out) == 0) return 0;
    TALV_ERR("%s:%d Failed to allocate hba info list node");
    return -1;
}

int copy_expander_list(const EXPANDER_INFO *src, EXPANDER_INFO **out) {
    return copy_list<EXPANDER_INFO, TALVEnclosureExpanderListFree>(src, out);
}

// Frees a merged record that is not finished: its own copies, never the path records.
void discard_merged(ENCLOSURE_INFO *rec) {
    // The role and path fields are cleared first, so that TALVEnclosureInfoFree can't reach the
    // path records through this one; they still belong to the caller's list.
    rec->multipathRole = 0;
    rec->pathCount = 0;
    rec->pathInfo[0] = nullptr;
    rec->pathInfo[1] = nullptr;
    TALVEnclosureInfoFree(rec);
}

// A merged record standing for one or two path records; NULL on failure.
ENCLOSURE_INFO *MultipathEnclosureInfoCreate(talv::discovery::ReadCache *e, ENCLOSURE_INFO *primary,
                                             ENCLOSURE_INFO *secondary) {
    if (primary == nullptr && secondary == nullptr) {
        TALV_ERR("%s:%d Need a least one enclosure info");
        return nullptr;
    }
    auto *rec = static_cast<ENCLOSURE_INFO *>(talv::mem::zalloc(1, sizeof(ENCLOSURE_INFO)));
    if (rec == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        TALV_ERR("%s:%d Failed to calloc enclosure info");
        return nullptr;
    }
    // `source` is the record whose values the merged one takes over: the primary, or the secondary
    // when it stands alone. The roles are written into the path records themselves and stay there
    // if a later step fails.
    ENCLOSURE_INFO *source = primary;
    if (primary != nullptr) {
        primary->multipathRole = PRIMARY_PATH;
        if (secondary != nullptr) secondary->multipathRole = SECONDARY_PATH;
    } else {
        secondary->multipathRole = SECONDARY_PATH;
        source = secondary;
        // Cleared so that the code below counts one path and puts the lone record in pathInfo[0],
        // not in both places.
        secondary = nullptr;
    }
    *rec = *source;
    // The struct copy took the source's role and path fields too, so they are set only after it.
    rec->multipathRole = MULTIPATH_MERGED;
    rec->pathCount = secondary != nullptr ? 2 : 1;
    rec->pathInfo[0] = source;
    rec->pathInfo[1] = secondary;
    // Nothing of the source's is owned until copied.
    rec->HBAInfoList = nullptr;
    rec->expanderInfoList = nullptr;
    rec->widePorts = nullptr;
    rec->diskIds = nullptr;
    rec->cacheIds = nullptr;
    const unsigned long long unique = source->unique;

    // From here each failure goes through discard_merged. That works because the owned pointers
    // were cleared above, so it finds either null or a copy.
    if (copy_hba_list(source->HBAInfoList, &rec->HBAInfoList) != 0) {
        TALV_ERR("%s:%d Failed to copy hba list of %llx", unique);
        discard_merged(rec);
        return nullptr;
    }
    if (copy_expander_list(source->expanderInfoList, &rec->expanderInfoList) != 0) {
        TALV_ERR("%s:%d Failed to copy expander list of %llx", unique);
        discard_merged(rec);
        return nullptr;
    }
    // Without wide ports the pointer stays null, though widePortNumber keeps the source's value.
    if (source->widePortNumber > 0 && source->widePorts != nullptr) {
        rec->widePorts = static_cast<WIDE_PORT_INFO *>(
            talv::mem::zalloc(static_cast<size_t>(source->widePortNumber), sizeof(WIDE_PORT_INFO)));
        if (rec->widePorts == nullptr) {
            TALV_ERR("%s:%d Failed to allocate wide port info");
            TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
            TALV_ERR("%s:%d Failed to copy wide port info of %llx", unique);
            discard_merged(rec);
            return nullptr;
        }
        memcpy(rec->widePorts, source->widePorts, static_cast<size_t>(source->widePortNumber) * sizeof(WIDE_PORT_INFO));
    }
    // The slot count is the source's, and the secondary array is read at the same indices, so it
    // must have at least as many entries.
    if (MultipathDiskIdsMerge(e, source->diskIds, secondary != nullptr ? secondary->diskIds : nullptr, source->diskMax,
                              &rec->diskIds) != 0) {
        TALV_ERR("%s:%d Failed to copy disk id of %llx", unique);
        discard_merged(rec);
        return nullptr;
    }
    // Cache slots go by the same rules as disk slots, with their own count.
    if (MultipathDiskIdsMerge(e, source->cacheIds, secondary != nullptr ? secondary->cacheIds : nullptr,
                              source->cacheMax, &rec->cacheIds) != 0) {
        TALV_ERR("%s:%d Failed to copy cache id of %llx", unique);
        discard_merged(rec);
        return nullptr;
    }
    return rec;
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureMultipathPrimaryCheck(const ENCLOSURE_INFO *pEnclosureInfo) {
    talv::discovery::ReadCache cache;
    return talv::discovery::multipath_primary_check(&cache, pEnclosureInfo);
}

// Gives 1 when the host adapter's spec has the primary role, 0 for another role and -1 when it
// can't be told. Callers have to keep -1 apart from a plain "no".
int talv::discovery::multipath_primary_check(ReadCache *e, const ENCLOSURE_INFO *pEnclosureInfo) {
    if (pEnclosureInfo == nullptr) return -1;
    char host[32];
    // Host 6 is asked for as "host6".
    snprintf(host, sizeof host, "host%d", pEnclosureInfo->hostId);
    int hbaId = host_controller_id(e, host);
    if (hbaId == 0) {
        TALV_ERR("%s:%d Failed to get model id: %s", host);
        return -1;
    }
    talv::HostSpec spec;
    if (TALVEnclosureHostControllerSpecGet(hbaId, spec.out()) != 0 || !spec) {
        TALV_ERR("%s:%d Failed to get model spec: %d", hbaId);
        return -1;
    }
    return spec->multipathRole == PRIMARY_PATH ? 1 : 0;
}

extern "C" TALVSAS_API int TALVEnclosureMultipathEnclosureMerge(ENCLOSURE_LIST **ppEncList) {
    talv::discovery::ReadCache cache;
    return talv::discovery::multipath_merge(&cache, ppEncList);
}

// Changes the list in place. A failure in the middle returns -1 and leaves the records merged so
// far as they are, so the list is still the caller's to free.
int talv::discovery::multipath_merge(ReadCache *e, ENCLOSURE_LIST **ppEncList) {
    if (ppEncList == nullptr) {
        TALV_ERR("%s:%d Invaild Argument (%s)=[%d]\n", "(((void *)0) != ppEncList)", 0);
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (*ppEncList == nullptr) {
        TALV_ERR("%s:%d Invaild Argument (%s)=[%d]\n", "(NULL != *ppEncList)", 0);
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // At least one internal enclosure must be in the list. This is settled before the first record
    // is touched, so this failure leaves the list unchanged.
    bool hasHead = false;
    for (ENCLOSURE_LIST *n = *ppEncList; n != nullptr && !hasHead; n = n->next) {
        if (n->info != nullptr && TALVEnclosureIsInternal(n->info) == 1) hasHead = true;
    }
    if (!hasHead) {
        TALV_ERR("%s:%d Failed to find multiapth enclosure info head");
        return -1;
    }

    // The matched node is a later one and `cur` itself stays in the list, so reading cur->next
    // after a removal goes to a node that is still linked.
    for (ENCLOSURE_LIST *cur = *ppEncList; cur != nullptr; cur = cur->next) {
        ENCLOSURE_INFO *rec = cur->info;
        if (rec == nullptr) continue;
        ENCLOSURE_LIST *match = nullptr;
        // Two records are paths of one enclosure when `unique` is equal. The search starts behind
        // `cur`, as earlier nodes have had their turn.
        for (ENCLOSURE_LIST *m = cur->next; m != nullptr; m = m->next) {
            if (m->info != nullptr && m->info->unique == rec->unique) {
                match = m;
                break;
            }
        }
        // An internal enclosure seen once stays as it is; an expansion enclosure seen once still
        // gets a merged record, with one path.
        if (match == nullptr && rec->isInternal != 0) continue;

        // Only this record's host is asked; the matching record then takes the other role without
        // a check of its own.
        int primary = multipath_primary_check(e, rec);
        if (primary != 0 && primary != 1) {
            TALV_ERR("%s:%d Failed to check multiapth enclosure info");
            return -1;
        }
        ENCLOSURE_INFO *other = match != nullptr ? match->info : nullptr;
        // A record on the secondary side without a match gives a null primary, which
        // MultipathEnclosureInfoCreate accepts.
        ENCLOSURE_INFO *merged =
            primary == 1 ? MultipathEnclosureInfoCreate(e, rec, other) : MultipathEnclosureInfoCreate(e, other, rec);
        if (merged == nullptr) {
            TALV_ERR("%s:%d Failed to create multiapth enclosure info");
            return -1;
        }
        // The path record isn't lost here: the merged one holds it in pathInfo.
        cur->info = merged;
        if (match != nullptr) {
            // The record now belongs to the merged one, so the node lets go of it before being
            // freed; otherwise it would be freed while pathInfo still points to it.
            match->info = nullptr;
            int rc = TALVEnclosureListRemove(ppEncList, match);
            if (rc == -1) return rc;
            TALVEnclosureListFree(match);
        }
    }
    return 0;
}
