// The enclosure index record: the persistent index of every expansion unit, known by its SAS
// address, with the expander names through which it is seen, and the faulty map of the indexes.
//
// The record is kept in two section files, the working copy in the volatile folder (read by every
// lookup, written first) and the persistent copy (written second, never read here). Changes hold
// the read-write index lock, lookups the read lock.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <utility>

#include "errors.h"
#include "root.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

constexpr const char kRecordCache[] = "/run/talvsas/enclosure_index_record_cache";
constexpr const char kRecordPersistent[] = "/var/lib/talvsas/enclosure_index_record";
constexpr const char kIndexLock[] = "/run/talvsas/mp_index_read_write_lock";
constexpr const char kVarLibFolder[] = "/var/lib/talvsas/";

constexpr const char kKeyIndex[] = "enclosure_index";
constexpr const char kKeyPrimary[] = "primary_enclosure_name";
constexpr const char kKeySecondary[] = "secondary_enclosure_name";
constexpr const char kFaultySection[] = "Faulty_Section";
constexpr const char kFaultyKey[] = "faulty_map";

constexpr int kMapCapacity = 1024;
constexpr int kSmallMapCapacity = 512;
constexpr int kListCapacity = 1024;
constexpr int kCoherenceAttempts = 3;
// Position 0, TALV_NR_ENCLOSURE_MAX positions and the terminator.
constexpr int kFaultyBufSize = TALV_NR_ENCLOSURE_MAX + 2;

struct HashGuard {
    PTLIBC_SZHASH p = nullptr;
    HashGuard() = default;
    explicit HashGuard(PTLIBC_SZHASH h) : p(h) {}
    HashGuard(const HashGuard &) = delete;
    HashGuard &operator=(const HashGuard &) = delete;
    ~HashGuard() { TLIBCSzHashFree(p); }
};

struct ListGuard {
    PTLIBC_SZLIST p = nullptr;
    ListGuard() = default;
    explicit ListGuard(PTLIBC_SZLIST l) : p(l) {}
    ListGuard(const ListGuard &) = delete;
    ListGuard &operator=(const ListGuard &) = delete;
    ~ListGuard() { TLIBCSzListFree(p); }
};

// The index lock, released on every path out.
struct IndexLock {
    int fd = -1;
    IndexLock() = default;
    IndexLock(const IndexLock &) = delete;
    IndexLock &operator=(const IndexLock &) = delete;
    ~IndexLock() { release(); }
    void release() { TALVEnclosureLockRelease(&fd); }
};

int parse_decimal(const char *text) { return static_cast<int>(strtol(text, nullptr, 10)); }

enum class Op { Add, Set, Remove };

int apply(Op op, const char *file, const char *section, const TLIBC_SZHASH *map) {
    switch (op) {
    case Op::Add:
        return TLIBCFileAddSection(file, section, map, 0);
    case Op::Set:
        return TLIBCFileSetSection(file, section, nullptr, map, 0);
    case Op::Remove:
        break;
    }
    return TLIBCFileRemoveSection(file, section);
}

// One change applied to the working copy, then to the persistent copy until both give the same
// platform result (at most three attempts). The working copy keeps its change on failure.
int coherent_write(Op op, const char *section, const TLIBC_SZHASH *map) {
    if (section == nullptr || (op != Op::Remove && map == nullptr)) {
        TALV_ERR("%s:%d TALVSAS: error parameters %p, %p", static_cast<const void *>(section),
                 static_cast<const void *>(map));
        return -1;
    }
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) {
        TALV_ERR("%s:%d TALVSAS: TALVEnclosureRunTalvsasFolderCreate fail");
        return -1;
    }
    int ret = apply(op, kRecordCache, section, map);
    if (ret < 0) {
        switch (op) {
        case Op::Add:
            TALV_ERR("%s:%d TALVSAS: add %s fail(%s)", section, kRecordCache);
            break;
        case Op::Set:
            TALV_ERR("%s:%d TALVSAS: set %s fail(%s)", section, kRecordCache);
            break;
        case Op::Remove:
            TALV_ERR("%s:%d TALVSAS: remove %s fail(%s)", section, kRecordCache);
            break;
        }
        return ret;
    }
    if (TALVEnclosureVarLibFolderCreate() != 0) {
        TALV_ERR("%s:%d TALVSAS: TALVEnclosureVarLibFolderCreate Fail");
        return -1;
    }
    for (int attempt = 0; attempt < kCoherenceAttempts; ++attempt) {
        if (apply(op, kRecordPersistent, section, map) == ret) return ret;
    }
    switch (op) {
    case Op::Add:
        TALV_ERR("%s:%d TALVSAS: coherence add %s fail(%s)(%s)", section, kRecordCache, kRecordPersistent);
        break;
    case Op::Set:
        TALV_ERR("%s:%d TALVSAS: coherence set %s fail(%s)(%s)", section, kRecordCache, kRecordPersistent);
        break;
    case Op::Remove:
        TALV_ERR("%s:%d TALVSAS: coherence remove %s fail(%s)(%s)", section, kRecordCache, kRecordPersistent);
        break;
    }
    return -1;
}

int RecordSectionCoherentAdd(const char *section, const TLIBC_SZHASH *map) {
    return coherent_write(Op::Add, section, map);
}

int RecordSectionCoherentSet(const char *section, const TLIBC_SZHASH *map) {
    return coherent_write(Op::Set, section, map);
}

int RecordSectionCoherentRemove(const char *section) { return coherent_write(Op::Remove, section, nullptr); }

void section_name(uint64_t unique, char *buf, size_t size) {
    snprintf(buf, size, "%llx", static_cast<unsigned long long>(unique));
}

// The name of the first master expander of a path record, or NULL when it has none.
const EXPANDER_INFO *first_master(const ENCLOSURE_INFO *info) {
    for (const EXPANDER_INFO *exp = info->expanderInfoList; exp != nullptr; exp = exp->next) {
        if (exp->isMaster != 0) return exp;
    }
    return nullptr;
}

// Builds the section content of a record: its index and one name per path record.
int build_record_map(const ENCLOSURE_INFO *info, int encIdx, PTLIBC_SZHASH *map) {
    char value[128];
    snprintf(value, sizeof value, "%d", encIdx);
    if (TLIBCSzHashSetValue(map, kKeyIndex, value) < 0) {
        TALV_ERR("%s:%d TALVSAS: Set %s hash value fail", kKeyIndex);
        return -1;
    }
    if (info->pathCount < 0 || info->pathCount > 2) {
        TALV_ERR("%s:%d TALVSAS: parameter error");
        return -1;
    }
    for (int k = 0; k < info->pathCount; ++k) {
        const ENCLOSURE_INFO *pathInfo = info->pathInfo[k];
        if (pathInfo == nullptr) {
            TALV_ERR("%s:%d TALVSAS: parameter error");
            return -1;
        }
        const char *key = nullptr;
        if (pathInfo->multipathRole == PRIMARY_PATH) {
            key = kKeyPrimary;
        } else if (pathInfo->multipathRole == SECONDARY_PATH) {
            key = kKeySecondary;
        } else {
            TALV_ERR("%s:%d TALVSAS: Invalid TALV_SAS_ENC_TYPE");
            return -1;
        }
        const EXPANDER_INFO *master = first_master(pathInfo);
        if (master == nullptr) {
            // Without a master expander the path has no name; the index is still recorded so that
            // the enclosure keeps it.
            TALV_ERR("%s:%d TALVSAS: no master expander on path %d, %s not recorded", k, key);
            continue;
        }
        snprintf(value, sizeof value, "%.*s", static_cast<int>(sizeof master->name - 1), master->name);
        if (TLIBCSzHashSetValue(map, key, value) < 0) {
            TALV_ERR("%s:%d TALVSAS: Set %s hash value fail", key);
            return -1;
        }
    }
    return 0;
}

// Logs every key of a section as read back from the working copy. -1 on a missing key or value.
int log_section(const char *section) {
    PTLIBC_SZHASH rawHash = nullptr;
    PTLIBC_SZLIST rawList = nullptr;
    if (TALVEnumSepcificSectionKeysNoLock(kRecordCache, section, &rawHash, &rawList) != 0) return 0;
    HashGuard hash(rawHash);
    ListGuard keys(rawList);
    for (int i = 0; i < keys.p->nItem; ++i) {
        const char *key = TLIBCSzListGet(keys.p, i);
        if (key == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get key");
            return -1;
        }
        const char *value = TLIBCSzHashGetValue(hash.p, key);
        if (value == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get value");
            return -1;
        }
        TALV_ERR("%s:%d TALVSAS: %s=%s", key, value);
    }
    return 0;
}

// Index of `key` in a key list, -1 when absent.
int list_find(const TLIBC_SZLIST *list, const char *key) {
    for (int i = 0; i < list->nItem; ++i) {
        const char *item = TLIBCSzListGet(list, i);
        if (item != nullptr && strcmp(item, key) == 0) return i;
    }
    return -1;
}

// Reads the faulty map value of a map read from "Faulty_Section" and checks its length.
const char *faulty_value(const TLIBC_SZHASH *hash, int encMax) {
    const char *value = TLIBCSzHashGetValue(hash, kFaultyKey);
    if (value == nullptr) {
        TALV_ERR("%s:%d TALVSAS: fail to get value of %s", kFaultyKey);
        return nullptr;
    }
    size_t len = strlen(value);
    if (len != static_cast<size_t>(encMax) + 1) {
        TALV_ERR("%s:%d TALVSAS: %s value length mismatch(%zu != %d)", kFaultyKey, len, encMax + 1);
        return nullptr;
    }
    return value;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureVarLibFolderCreate(void) {
    if (TLIBCFileCheckDir(kVarLibFolder) != 0) return 0;
    if (talv::root::mkdir(kVarLibFolder, 0755) == 0) return 0;
    // Another process may have created it between the check and mkdir; anything else of that
    // name is not the folder.
    const int err = errno;
    if (err == EEXIST && TLIBCFileCheckDir(kVarLibFolder) != 0) return 0;
    errno = err;
    TALV_ERR("%s:%d TALVSAS: Fail to mkdir %s. err=%m", kVarLibFolder);
    return -1;
}

TALVSAS_API int TALVEnclosureRecordExist(const char *szPath) {
    if (szPath == nullptr) return 0;
    return TLIBCFileExist(szPath);
}

TALVSAS_API int TALVEnclosureSectionCompareToRecordNoLock(const char *szPath, const char *szSection,
                                                          const TLIBC_SZHASH *pHash) {
    if (szPath == nullptr || szSection == nullptr || pHash == nullptr) {
        TALV_ERR("%s:%d TALVSAS: error parameters %p, %p, %p", static_cast<const void *>(szPath),
                 static_cast<const void *>(szSection), static_cast<const void *>(pHash));
        return -1;
    }
    if (TLIBCFileExist(szPath) == 0) return 1;
    HashGuard stored(TLIBCSzHashAlloc(kSmallMapCapacity));
    if (stored.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: Failed to allocate hash[0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    // An absent section compares as an empty map.
    if (TLIBCFileGetSection(szPath, szSection, &stored.p) < 0) {
        TALV_ERR("%s:%d TALVSAS: fail to get pInfoHash from %s", szSection);
        return -1;
    }
    ListGuard keys(TLIBCSzListAlloc(kListCapacity));
    if (keys.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate pKeyList");
        return -1;
    }
    if (TLIBCSzHashEnumKey(stored.p, &keys.p) < 0) {
        TALV_ERR("%s:%d TALVSAS: fail to enum multipath index section");
        return -1;
    }
    ListGuard inKeys(TLIBCSzListAlloc(kListCapacity));
    if (inKeys.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate inPKeyList");
        return -1;
    }
    if (TLIBCSzHashEnumKey(pHash, &inKeys.p) < 0) {
        TALV_ERR("%s:%d TALVSAS: fail to enum multipath index section");
        return -1;
    }
    if (keys.p->nItem != inKeys.p->nItem) {
        TALV_ERR("%s:%d TALVSAS: the number of nItem(old=%d, new=%d) mismatch", keys.p->nItem, inKeys.p->nItem);
        return 1;
    }
    for (int i = 0; i < keys.p->nItem; ++i) {
        const char *key = TLIBCSzListGet(keys.p, i);
        if (key == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get key");
            return -1;
        }
        const char *oldValue = TLIBCSzHashGetValue(stored.p, key);
        if (oldValue == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get value");
            return -1;
        }
        const char *newValue = TLIBCSzHashGetValue(pHash, key);
        if (newValue == nullptr) {
            TALV_ERR("%s:%d TALVSAS: the value of pKey(%s) not found", key);
            return 1;
        }
        if (strcmp(oldValue, newValue) != 0) {
            TALV_ERR("%s:%d TALVSAS: the value(old=%s, new=%s) of pKey(%s) mismatch", oldValue, newValue, key);
            return 1;
        }
    }
    return 0;
}

TALVSAS_API int TALVEnumSepcificSectionKeysNoLock(const char *szPath, const char *szSection,
                                                  TLIBC_SZHASH **ppInfoHash, TLIBC_SZLIST **ppKeyList) {
    if (szPath == nullptr || szSection == nullptr || ppInfoHash == nullptr || ppKeyList == nullptr) {
        TALV_ERR("%s:%d TALVSAS: parameters error");
        return -1;
    }
    HashGuard hash(TLIBCSzHashAlloc(kMapCapacity));
    if (hash.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate pInfoHash");
        return -1;
    }
    if (TLIBCFileGetSection(szPath, szSection, &hash.p) < 1) {
        TALV_ERR("%s:%d TALVSAS: fail to get section or no such section from %s", szPath);
        return -1;
    }
    ListGuard keys(TLIBCSzListAlloc(kListCapacity));
    if (keys.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate pKeyList");
        return -1;
    }
    if (TLIBCSzHashEnumKey(hash.p, &keys.p) <= 0) {
        TALV_ERR("%s:%d TALVSAS: fail to enum multipath index section");
        return -1;
    }
    *ppInfoHash = hash.p;
    *ppKeyList = keys.p;
    hash.p = nullptr;
    keys.p = nullptr;
    return 0;
}

TALVSAS_API int TALVEnclosureAddIndexToRecord(const ENCLOSURE_INFO *pEnclosureInfo, int encIdx) {
    if (pEnclosureInfo == nullptr) {
        TALV_ERR("%s:%d TALVSAS: parameter error");
        return -1;
    }
    IndexLock lock;
    lock.fd = TALVEnclosureReadWriteLockGet(kIndexLock);
    if (lock.fd < 0) {
        TALV_ERR("%s:%d TALVSAS: lock error");
        return -1;
    }
    HashGuard map(TLIBCSzHashAlloc(kSmallMapCapacity));
    if (map.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: Failed to allocate hash[0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (build_record_map(pEnclosureInfo, encIdx, &map.p) != 0) return -1;

    char section[128];
    section_name(pEnclosureInfo->unique, section, sizeof section);
    if (TALVEnclosureSectionCompareToRecordNoLock(kRecordCache, section, map.p) == 0) return 0;

    bool written = false;
    int ret = RecordSectionCoherentAdd(section, map.p);
    if (ret < 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to add section");
    } else if (ret > 0) {
        written = true;
    } else {
        ret = RecordSectionCoherentSet(section, map.p);
        if (ret < 0) {
            TALV_ERR("%s:%d TALVSAS: Failed to set section");
        } else if (ret == 0) {
            TALV_ERR("%s:%d TALVSAS: can not set section");
        } else {
            written = true;
        }
    }
    if (!written) {
        TALV_ERR("%s:%d TALVSAS: Failed to write section to record");
        return -1;
    }
    TALV_ERR("%s:%d TALVSAS: Add %llx at index=%d", static_cast<unsigned long long>(pEnclosureInfo->unique), encIdx);
    if (log_section(section) != 0) return -1;

    // The faulty map takes the lock itself.
    lock.release();
    if (TALVEnclosureFaultyMapSet(encIdx, 2) != 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to update faulty section, encIdx = %d", encIdx);
        return -1;
    }
    return 0;
}

TALVSAS_API int TALVEnclosureIndexGetFromRecord(const ENCLOSURE_INFO *pEnclosureInfo, int *pEncIdx) {
    if (pEnclosureInfo == nullptr || pEncIdx == nullptr) {
        TALV_ERR("%s:%d TALVSAS: parameters error");
        return -1;
    }
    if (TLIBCFileExist(kRecordCache) == 0) {
        TALV_ERR("%s:%d TALVSAS: %s doesn't exist.", kRecordCache);
        return 0;
    }
    IndexLock lock;
    lock.fd = TALVEnclosureReadLockGet(kIndexLock);
    if (lock.fd < 0) {
        TALV_ERR("%s:%d TALVSAS: lock error");
        return -1;
    }
    HashGuard hash(TLIBCSzHashAlloc(kMapCapacity));
    if (hash.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate pInfoHash");
        return -1;
    }
    ListGuard keys(TLIBCSzListAlloc(kListCapacity));
    if (keys.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate pKeyList");
        return -1;
    }
    char section[128];
    section_name(pEnclosureInfo->unique, section, sizeof section);
    int ret = TLIBCFileGetSection(kRecordCache, section, &hash.p);
    if (ret < 0) {
        TALV_ERR("%s:%d TALVSAS: fail to get section");
        return -1;
    }
    if (ret == 0) return 0;
    if (TLIBCSzHashEnumKey(hash.p, &keys.p) < 1) {
        TALV_ERR("%s:%d TALVSAS: fail to enum multipath index section");
        return -1;
    }
    for (int i = 0; i < keys.p->nItem; ++i) {
        const char *key = TLIBCSzListGet(keys.p, i);
        if (key == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get key");
            continue;
        }
        if (strcmp(key, kKeyIndex) != 0) continue;
        const char *value = TLIBCSzHashGetValue(hash.p, key);
        if (value == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get value");
            return -1;
        }
        *pEncIdx = parse_decimal(value);
        return 1;
    }
    // Recorded without an index: the caller's next recording writes its index.
    return 1;
}

TALVSAS_API int TALVEnclosureGetIndexFromRecordByUnique(uint64_t enclosureUnique, int *pEncIdx) {
    if (enclosureUnique == 0 || pEncIdx == nullptr) {
        TALV_ERR("%s:%d TALVSAS: enclosureUnique == 0");
        return -1;
    }
    IndexLock lock;
    lock.fd = TALVEnclosureReadLockGet(kIndexLock);
    if (lock.fd < 0) {
        TALV_ERR("%s:%d TALVSAS: lock error");
        return -1;
    }
    HashGuard hash(TLIBCSzHashAlloc(kMapCapacity));
    if (hash.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate pInfoHash");
        return -1;
    }
    char section[128];
    section_name(enclosureUnique, section, sizeof section);
    if (TLIBCFileGetSection(kRecordCache, section, &hash.p) < 1) {
        TALV_ERR("%s:%d TALVSAS: fail to get pInfoHash from %s", section);
        return -1;
    }
    ListGuard keys(TLIBCSzListAlloc(kListCapacity));
    if (keys.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate pKeyList");
        return -1;
    }
    if (TLIBCSzHashEnumKey(hash.p, &keys.p) < 1) {
        TALV_ERR("%s:%d TALVSAS: fail to enum multipath index section");
        return -1;
    }
    for (int i = 0; i < keys.p->nItem; ++i) {
        const char *key = TLIBCSzListGet(keys.p, i);
        if (key == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get key");
            continue;
        }
        const char *value = TLIBCSzHashGetValue(hash.p, key);
        if (value == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get value");
            return -1;
        }
        if (strcmp(key, kKeyIndex) == 0) {
            *pEncIdx = parse_decimal(value);
            return 0;
        }
    }
    return -1;
}

TALVSAS_API int TALVEnclosureRemoveFromRecord(const char *szName) {
    if (szName == nullptr) {
        TALV_ERR("%s:%d TALVSAS: parameter error");
        return -1;
    }
    IndexLock lock;
    lock.fd = TALVEnclosureReadWriteLockGet(kIndexLock);
    if (lock.fd < 0) {
        TALV_ERR("%s:%d TALVSAS: lock error");
        return -1;
    }
    ListGuard sections(TLIBCSzListAlloc(kListCapacity));
    if (sections.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: failed to alloc pSectionList");
        return -1;
    }
    if (TLIBCFileEnumSection(kRecordCache, &sections.p) < 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to enum sections from %s", kRecordCache);
        return -1;
    }

    // The section holding the name, its content and the matched key.
    char section[128] = {};
    char matchedKey[128] = {};
    char matchedValue[128] = {};
    HashGuard hash;
    ListGuard keys;
    bool found = false;
    for (int s = 0; s < sections.p->nItem && !found; ++s) {
        const char *name = TLIBCSzListGet(sections.p, s);
        if (name == nullptr) {
            TALV_ERR("%s:%d TALVSAS: failed to get section");
            return -1;
        }
        if (strcmp(name, kFaultySection) == 0) continue;
        PTLIBC_SZHASH rawHash = nullptr;
        PTLIBC_SZLIST rawList = nullptr;
        if (TALVEnumSepcificSectionKeysNoLock(kRecordCache, name, &rawHash, &rawList) != 0) {
            TALV_ERR("%s:%d TALVSAS: fail to enum keys from section");
            return -1;
        }
        HashGuard sectionHash(rawHash);
        ListGuard sectionKeys(rawList);
        for (int i = 0; i < sectionKeys.p->nItem; ++i) {
            const char *key = TLIBCSzListGet(sectionKeys.p, i);
            if (key == nullptr) {
                TALV_ERR("%s:%d TALVSAS: fail to get key");
                return -1;
            }
            const char *value = TLIBCSzHashGetValue(sectionHash.p, key);
            if (value == nullptr) {
                TALV_ERR("%s:%d TALVSAS: fail to get value");
                return -1;
            }
            if ((strcmp(key, kKeyPrimary) == 0 || strcmp(key, kKeySecondary) == 0) && strcmp(value, szName) == 0) {
                snprintf(section, sizeof section, "%s", name);
                snprintf(matchedKey, sizeof matchedKey, "%s", key);
                snprintf(matchedValue, sizeof matchedValue, "%s", value);
                found = true;
                break;
            }
        }
        if (found) {
            std::swap(hash.p, sectionHash.p);
            std::swap(keys.p, sectionKeys.p);
        }
    }
    if (!found) {
        TALV_ERR("%s:%d TALVSAS: No such expander name(%s) in Record", szName);
        return -1;
    }

    if (TLIBCSzHashRemoveKey(hash.p, matchedKey) == 0) {
        TALV_ERR("%s:%d TALVSAS: %s=%s and %s not match", matchedKey, matchedValue, szName);
        return -1;
    }
    int at = list_find(keys.p, matchedKey);
    if (at >= 0) TLIBCSzListRemove(keys.p, at);

    bool primaryLeft = false;
    bool secondaryLeft = false;
    int encIdx = -1;
    for (int i = 0; i < keys.p->nItem; ++i) {
        const char *key = TLIBCSzListGet(keys.p, i);
        if (key == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get key");
            return -1;
        }
        const char *value = TLIBCSzHashGetValue(hash.p, key);
        if (value == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get value");
            return -1;
        }
        if (strcmp(key, kKeyPrimary) == 0) primaryLeft = true;
        if (strcmp(key, kKeySecondary) == 0) secondaryLeft = true;
        if (strcmp(key, kKeyIndex) == 0) encIdx = parse_decimal(value);
    }

    if (primaryLeft || secondaryLeft) {
        // Still reachable on its other path: the index stays taken.
        if (RecordSectionCoherentSet(section, hash.p) <= 0) {
            TALV_ERR("%s:%d TALVSAS: Failed to update %s section", section);
            return -1;
        }
        if (primaryLeft) {
            TALV_ERR("%s:%d TALVSAS: Remove secondary %s form record(encIdx=%d)", szName, encIdx);
        } else {
            TALV_ERR("%s:%d TALVSAS: Remove primary %s form record(encIdx=%d)", szName, encIdx);
        }
        return 0;
    }

    if (RecordSectionCoherentRemove(section) <= 0) {
        TALV_ERR("%s:%d TALVSAS: Remove Section %s fail", section);
        return -1;
    }
    // The faulty map takes the lock itself.
    lock.release();
    char faultyMap[kFaultyBufSize] = {};
    if (TALVEnclosureFaultyMapGet(faultyMap, sizeof faultyMap) != 1) {
        TALV_ERR("%s:%d TALVSAS: Failed to get faulty section");
        return -1;
    }
    const int encMax = TALVEnclosureEncMaxGet();
    unsigned faultyValue = 0;
    if (encIdx >= 1 && encIdx < encMax) {
        // A later index still taken (or vacated) leaves a hole here.
        faultyValue = faultyMap[encIdx + 1] != '0' ? 1 : 0;
    }
    if (TALVEnclosureFaultyMapSet(encIdx, faultyValue) != 0) {
        TALV_ERR("%s:%d TALVSAS: encIdx=%d or SetFaulty fail, faultyValue=%d", encIdx, static_cast<int>(faultyValue));
        return -1;
    }
    TALV_ERR("%s:%d TALVSAS: Remove %s and section(%s) from record(encIdx=%d)", szName, section, encIdx);
    return 0;
}

TALVSAS_API int TALVEnclosureFaultyMapSet(int encIdx, unsigned int value) {
    const int encMax = TALVEnclosureEncMaxGet();
    if (encIdx > encMax || encIdx < 1) {
        TALV_ERR("%s:%d TALVSAS: encIdx(%d) should > 0 and <= encMax(%d)", encIdx, encMax);
        return -1;
    }
    if (encMax > TALV_NR_ENCLOSURE_MAX) {
        TALV_ERR("%s:%d TALVSAS: invalid encIdx(%d), it should less than or equal to TALV_NR_ENCLOSURE_MAX(%d)",
                 encIdx, TALV_NR_ENCLOSURE_MAX);
        return -1;
    }
    if (value > 2) {
        TALV_ERR("%s:%d TALVSAS: value(%d) must in [0,2]", static_cast<int>(value));
        return -1;
    }
    IndexLock lock;
    lock.fd = TALVEnclosureReadWriteLockGet(kIndexLock);
    if (lock.fd < 0) {
        TALV_ERR("%s:%d TALVSAS: lock error");
        return -1;
    }
    HashGuard hash(TLIBCSzHashAlloc(kMapCapacity));
    if (hash.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate pInfoHash");
        return -1;
    }
    // No working copy yet: the section is absent.
    int ret = TLIBCFileExist(kRecordCache) != 0 ? TLIBCFileGetSection(kRecordCache, kFaultySection, &hash.p) : 0;
    if (ret < 0) {
        TALV_ERR("%s:%d TALVSAS: fail to get pInfoHash");
        return -1;
    }
    char text[kFaultyBufSize] = {};
    const char mark = static_cast<char>('0' + value);
    if (ret == 0) {
        memset(text, '0', static_cast<size_t>(encMax) + 1);
        text[encIdx] = mark;
        if (TLIBCSzHashSetValue(&hash.p, kFaultyKey, text) < 0) {
            TALV_ERR("%s:%d TALVSAS: Set %s hash value fail", kFaultyKey);
            return -1;
        }
        if (RecordSectionCoherentAdd(kFaultySection, hash.p) <= 0) {
            TALV_ERR("%s:%d TALVSAS: add %s section fail", kFaultySection);
            return -1;
        }
    } else {
        const char *stored = faulty_value(hash.p, encMax);
        if (stored == nullptr) return -1;
        snprintf(text, sizeof text, "%s", stored);
        text[encIdx] = mark;
        if (value == 0) {
            // The holes directly below a freed index collapse.
            for (int i = encIdx - 1; i >= 1 && text[i] == '1'; --i) {
                text[i] = '0';
                TALV_ERR("%s:%d TALVSAS: Set %s to %s due to encIdx=%d & value=%d, i=%d", kFaultyKey, text, encIdx, 0,
                         i);
            }
        }
        if (TLIBCSzHashSetValue(&hash.p, kFaultyKey, text) < 0) {
            TALV_ERR("%s:%d TALVSAS: Set %s hash value fail", kFaultyKey);
            return -1;
        }
        if (RecordSectionCoherentSet(kFaultySection, hash.p) <= 0) {
            TALV_ERR("%s:%d TALVSAS: Failed to set %s section", kFaultySection);
            return -1;
        }
    }
    TALV_ERR("%s:%d TALVSAS: Set %s to %s, encIdx=%d, value=%d", kFaultyKey, text, encIdx, static_cast<int>(value));
    return 0;
}

TALVSAS_API int TALVEnclosureFaultyMapGet(char *szBuf, int size) {
    const int encMax = TALVEnclosureEncMaxGet();
    // The text and its terminator must fit.
    if (szBuf == nullptr || size <= encMax + 1) {
        TALV_ERR("%s:%d TALVSAS: parameters error");
        return -1;
    }
    if (TLIBCFileExist(kRecordCache) == 0) return 0;
    IndexLock lock;
    lock.fd = TALVEnclosureReadLockGet(kIndexLock);
    if (lock.fd < 0) {
        TALV_ERR("%s:%d TALVSAS: lock error");
        return -1;
    }
    HashGuard hash(TLIBCSzHashAlloc(kMapCapacity));
    if (hash.p == nullptr) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate pInfoHash");
        return -1;
    }
    int ret = TLIBCFileGetSection(kRecordCache, kFaultySection, &hash.p);
    if (ret < 0) {
        TALV_ERR("%s:%d TALVSAS: fail to get %s pInfoHash", kFaultySection);
        return -1;
    }
    if (ret == 0) return 0;
    const char *stored = faulty_value(hash.p, encMax);
    if (stored == nullptr) return -1;
    snprintf(szBuf, static_cast<size_t>(size), "%s", stored);
    return 1;
}

TALVSAS_API int TALVEnclosureNextIndexValidationCheck(int nextExpectedEncIdx) {
    const int n = nextExpectedEncIdx;
    const int encMax = TALVEnclosureEncMaxGet();
    if (n > encMax || n < 1) {
        TALV_ERR("%s:%d TALVSAS: parameters error, nextExpectedEncIdx(%d)", n);
        return -1;
    }
    char faultyMap[kFaultyBufSize] = {};
    int ret = TALVEnclosureFaultyMapGet(faultyMap, sizeof faultyMap);
    if (ret == 0) return 0;
    if (ret != 1) {
        TALV_ERR("%s:%d TALVSAS: fail to get faultyMap");
        return -1;
    }
    if (faultyMap[n] == '1') return 1;  // a new enclosure fills the hole
    if (faultyMap[n] == '0') {
        for (int i = 1; i < n; ++i) {
            if (faultyMap[i] == '1') return 2;  // the hole before it is filled first
        }
        return 1;
    }
    return 2;
}

}  // extern "C"
