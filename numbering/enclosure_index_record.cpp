// The enclosure index record: the persistent index of every expansion unit, known by its SAS
// address, with the expander names through which it is seen, and the faulty map of the indexes.
//
// The record is kept in two section files, the working copy in the volatile folder (read by every
// lookup, written first) and the persistent copy (written second, never read for lookups). Changes
// hold the read-write index lock, lookups the read lock. A change of a section ends with the same
// section in both copies: a copy that lagged behind is brought up to date, and a change the
// persistent copy refuses is undone in the working copy. The section and the faulty map change of
// one recording or removal happen under one hold of the lock.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "discovery/lookup_watch.h"
#include "alloc.h"
#include "errors.h"
#include "guards.h"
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
// Record copies are small; a larger file is not one.
constexpr size_t kMaxRecordSize = 4u << 20;

using Hash = talv::SzHash;
using List = talv::SzList;

// A decimal index as stored; text outside the int range is held at its bounds.
int parse_decimal(const char *text) {
    long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

void section_name(uint64_t unique, char *buf, size_t size) {
    snprintf(buf, size, "%llx", static_cast<unsigned long long>(unique));
}

// ---- the record files

// Whether a copy parses as a section file: every line blank, a comment, a "[name]" header, or a
// "key=value" line below a header. 1 it does (or the file is missing), 0 it does not (logged), -1
// it cannot be read.
int copy_parses(const char *path) {
    talv::Fd fd(talv::root::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return errno == ENOENT ? 1 : -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kMaxRecordSize) {
        TALV_ERR("%s:%d TALVSAS: %s does not parse as a record (not a file of at most %zu bytes)", path,
                 kMaxRecordSize);
        return 0;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    talv::Malloced<char> text(static_cast<char *>(talv::mem::alloc(size + 1)));
    if (!text) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    size_t len = 0;
    while (len < size) {
        ssize_t n = ::read(fd.get(), text.get() + len, size - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        len += static_cast<size_t>(n);
    }
    bool inSection = false;
    int lineNo = 0;
    for (size_t pos = 0; pos < len;) {
        ++lineNo;
        const char *b = text.get() + pos;
        const char *nl = static_cast<const char *>(memchr(b, '\n', len - pos));
        const char *e = nl != nullptr ? nl : text.get() + len;
        pos = static_cast<size_t>(e - text.get()) + 1;
        bool ok = memchr(b, '\0', static_cast<size_t>(e - b)) == nullptr;
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (b < e && blank(*b)) ++b;
        while (e > b && blank(e[-1])) --e;
        if (!ok) {
        } else if (b == e || *b == '#') {
        } else if (*b == '[') {
            ok = e - b > 2 && e[-1] == ']';
            inSection = true;
        } else {
            const char *eq = static_cast<const char *>(memchr(b, '=', static_cast<size_t>(e - b)));
            ok = inSection && eq != nullptr && eq != b;
        }
        if (!ok) {
            TALV_ERR("%s:%d TALVSAS: %s does not parse as a record (line %d)", path, lineNo);
            return 0;
        }
    }
    return 1;
}

// The working copy is gone (a restart empties the volatile folder) while the persistent copy
// holds the record: until the record is restored from it, nothing is read or rebuilt piecemeal.
bool record_not_restored() {
    if (TLIBCFileExist(kRecordCache) != 0 || TLIBCFileExist(kRecordPersistent) == 0) return false;
    TALV_ERR("%s:%d TALVSAS: %s is missing while %s holds the record; it is restored from there at start-up",
             kRecordCache, kRecordPersistent);
    return true;
}

// Temporary files of writers that were killed before their rename: ".NAME.XXXXXX" beside the
// copy. Called under the read-write lock after a write of that copy succeeded, when no other
// writer of it can be at work.
void remove_stale_temporaries(const char *path) {
    const char *slash = strrchr(path, '/');
    char pattern[PATH_MAX];
    int n = snprintf(pattern, sizeof pattern, "%.*s/.%s.??????", static_cast<int>(slash - path), path, slash + 1);
    if (n < 0 || static_cast<size_t>(n) >= sizeof pattern) return;
    talv::Glob found;
    if (talv::root::glob(pattern, 0, found.fill()) != 0) return;
    for (size_t i = 0; i < found.count(); ++i) {
        struct stat st {};
        if (talv::root::lstat(found[i], &st) == 0 && S_ISREG(st.st_mode)) (void)talv::root::unlink(found[i]);
    }
}

// ---- one section of a copy

class Section {
public:
    enum { kNoMemory = -2, kFailed = -1, kAbsent = 0, kFound = 1 };

    // Reads section `name` of the copy at `path` (a copy that does not parse is a failure).
    int load(const char *path, const char *name, int capacity = kMapCapacity) {
        hash_.reset(TLIBCSzHashAlloc(capacity));
        keys_.reset();
        if (!hash_) return kNoMemory;
        talv::discovery::OomWatch watch;
        if (watch([&] { return copy_parses(path); }) != 1) return watch.seen() ? kNoMemory : kFailed;
        TLIBC_SZHASH *h = hash_.get();
        int ret = TLIBCFileGetSection(path, name, &h);
        if (h != hash_.get()) {
            hash_.release();
            hash_.reset(h);
        }
        if (ret < 0) return kFailed;
        return ret == 0 ? kAbsent : kFound;
    }
    const char *value(const char *key) const { return TLIBCSzHashGetValue(hash_.get(), key); }
    // The key names in file order: their count, or kNoMemory for the list, kFailed when they
    // cannot be enumerated.
    int keys() {
        keys_.reset(TLIBCSzListAlloc(kListCapacity));
        if (!keys_) return kNoMemory;
        TLIBC_SZLIST *l = keys_.get();
        int n = TLIBCSzHashEnumKey(hash_.get(), &l);
        if (l != keys_.get()) {
            keys_.release();
            keys_.reset(l);
        }
        return n < 0 ? kFailed : n;
    }
    const TLIBC_SZLIST *key_list() const { return keys_.get(); }
    PTLIBC_SZHASH map() const { return hash_.get(); }
    PTLIBC_SZHASH release_map() { return hash_.release(); }
    PTLIBC_SZLIST release_keys() { return keys_.release(); }

private:
    Hash hash_;
    List keys_;
};

// Fills `list` (allocated here) through `fill`: the count `fill` yields, Section::kNoMemory for
// the list, or Section::kFailed when `fill` fails.
template <class Fill>
int fill_list(List &list, Fill fill) {
    list.reset(TLIBCSzListAlloc(kListCapacity));
    if (!list) return Section::kNoMemory;
    TLIBC_SZLIST *raw = list.release();
    const int n = fill(&raw);
    list.reset(raw);
    return n < 0 ? static_cast<int>(Section::kFailed) : n;
}

// Loads a section and logs what fails: the allocation ("hash" names the platform error with it),
// and a read failure with `failed` (nullptr: not logged), which may name `arg`.
int load_logged(Section &s, const char *path, const char *name, int capacity, bool hash, const char *failed,
                const char *arg) {
    const int ret = s.load(path, name, capacity);
    if (ret == Section::kNoMemory) {
        if (hash) {
            TALV_ERR("%s:%d TALVSAS: Failed to allocate hash[0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        } else {
            TALV_ERR("%s:%d TALVSAS: fail to allocate pInfoHash");
        }
    } else if (ret == Section::kFailed && failed != nullptr) {
        TALV_ERR(failed, arg);
    }
    return ret;
}

// How a reader of a section with its keys takes an absent section.
enum class Absent { Fails, Stops, Empty };

// The messages and the rules of one reader of a section with its keys.
struct ReadTexts {
    const char *failed;  // a read failure (or an absent section, with Absent::Fails); may name the arg
    Absent absent;
    bool hash;       // the allocation failure names the platform error
    bool noneFails;  // a section without keys is a failure
};

// Reads a section and its keys: the key count, 0 for an absent section with Absent::Stops (its
// keys not enumerated), or -1 (logged).
int read_section(Section &s, const char *path, const char *name, int capacity, const ReadTexts &t,
                 const char *arg) {
    const int ret = load_logged(s, path, name, capacity, t.hash, t.failed, arg);
    if (ret == Section::kNoMemory || ret == Section::kFailed) return -1;
    if (ret == Section::kAbsent && t.absent == Absent::Fails) {
        TALV_ERR(t.failed, arg);
        return -1;
    }
    if (ret == Section::kAbsent && t.absent == Absent::Stops) return 0;
    const int count = s.keys();
    if (count == Section::kNoMemory) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate pKeyList");
        return -1;
    }
    if (count < 0 || (count == 0 && t.noneFails)) {
        TALV_ERR("%s:%d TALVSAS: fail to enum multipath index section");
        return -1;
    }
    return count;
}

// Calls `each(key, value)` for every key of `s` in file order: the first non-zero result of
// `each`, 0, or -1 for a key or value that cannot be read (logged).
template <class Each>
int each_key_value(const Section &s, Each each) {
    const TLIBC_SZLIST *keys = s.key_list();
    for (int i = 0; i < keys->nItem; ++i) {
        const char *key = TLIBCSzListGet(keys, i);
        if (key == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get key");
            return -1;
        }
        const char *value = s.value(key);
        if (value == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get value");
            return -1;
        }
        const int ret = each(key, value);
        if (ret != 0) return ret;
    }
    return 0;
}

// Whether `lock` is held; logs when it is not.
bool locked(const talv::LockHandle &lock) {
    if (lock.held()) return true;
    TALV_ERR("%s:%d TALVSAS: lock error");
    return false;
}

// The section of the working copy as it is before a change, into `s`: Section::kFound or kAbsent,
// or below 0 when it cannot be read.
int snapshot(Section &s, const char *section) {
    return TLIBCFileExist(kRecordCache) != 0 ? s.load(kRecordCache, section, kSmallMapCapacity)
                                             : static_cast<int>(Section::kAbsent);
}

// Logs the outcome of putting a section back after a failed change of the faulty map: `undone`
// as the write yielded it; `kept` names the section and the index.
void report_put_back(int undone, const char *section, const char *kept, int encIdx) {
    if (undone > 0) {
        TALV_ERR("%s:%d TALVSAS: section %s put back: the record is as it was", section);
    } else {
        TALV_ERR(kept, section, encIdx);
    }
}

// ---- coherent writes

enum class Op { Add, Set, Remove };

// One message table per operation: the word in "%s %s fail(%s)" and "coherence %s %s fail(%s)(%s)".
constexpr const char *kOpWord[] = {"add", "set", "remove"};

const char *op_word(Op op) { return kOpWord[static_cast<int>(op)]; }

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

// Brings the section of the persistent copy to what the change made of it in the working copy:
// the given content (replaced, or added when it lacks the section), or gone.
bool persistent_follows(Op op, const char *section, const TLIBC_SZHASH *map) {
    if (op == Op::Remove) return apply(Op::Remove, kRecordPersistent, section, nullptr) >= 0;
    int ret = apply(Op::Set, kRecordPersistent, section, map);
    if (ret == 0) ret = apply(Op::Add, kRecordPersistent, section, map);
    return ret > 0;
}

// Puts the section of the working copy back as it was before a change: `old` content, or none.
void undo_working(const char *section, const Section &old, bool existed) {
    int ret = 0;
    if (!existed) {
        ret = apply(Op::Remove, kRecordCache, section, nullptr);
    } else {
        ret = apply(Op::Set, kRecordCache, section, old.map());
        if (ret == 0) ret = apply(Op::Add, kRecordCache, section, old.map());
    }
    if (ret < 0) {
        TALV_ERR("%s:%d TALVSAS: %s section %s changed, %s not: the change could not be undone", kRecordCache,
                 section, kRecordPersistent);
    } else {
        TALV_ERR("%s:%d TALVSAS: %s section %s left as it was", kRecordCache, section);
    }
}

// One change applied to the working copy, then to the persistent copy until it holds the same
// section (at most three attempts). Yields the working copy's platform result; on a failure of
// the persistent copy the working copy's change is undone.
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
    // The section as it was, to put back should the persistent copy refuse the change.
    Section old;
    const int had = snapshot(old, section);
    if (had < 0) {
        TALV_ERR("%s:%d TALVSAS: %s %s fail(%s)", op_word(op), section, kRecordCache);
        return -1;
    }
    const int ret = apply(op, kRecordCache, section, map);
    if (ret < 0) {
        TALV_ERR("%s:%d TALVSAS: %s %s fail(%s)", op_word(op), section, kRecordCache);
        // A failure after the new copy was renamed into place (its folder not synced) leaves the
        // change in the working copy: put the section back so that the copies do not part.
        undo_working(section, old, had == Section::kFound);
        return ret;
    }
    remove_stale_temporaries(kRecordCache);
    // An add of a section that is already there, or a set of one that is not, changed nothing.
    if (ret == 0 && op != Op::Remove) return ret;
    if (TALVEnclosureVarLibFolderCreate() != 0) {
        TALV_ERR("%s:%d TALVSAS: TALVEnclosureVarLibFolderCreate Fail");
        if (ret > 0) undo_working(section, old, had == Section::kFound);
        return -1;
    }
    if (copy_parses(kRecordPersistent) == 1) {
        for (int attempt = 0; attempt < kCoherenceAttempts; ++attempt) {
            if (persistent_follows(op, section, map)) {
                remove_stale_temporaries(kRecordPersistent);
                return ret;
            }
        }
    }
    TALV_ERR("%s:%d TALVSAS: coherence %s %s fail(%s)(%s)", op_word(op), section, kRecordCache, kRecordPersistent);
    if (ret > 0) undo_working(section, old, had == Section::kFound);
    return -1;
}

int RecordSectionCoherentAdd(const char *section, const TLIBC_SZHASH *map) {
    return coherent_write(Op::Add, section, map);
}

int RecordSectionCoherentSet(const char *section, const TLIBC_SZHASH *map) {
    return coherent_write(Op::Set, section, map);
}

int RecordSectionCoherentRemove(const char *section) { return coherent_write(Op::Remove, section, nullptr); }

// ---- the faulty map

// The stored map of a "Faulty_Section": exactly encMax + 1 characters of '0', '1' and '2'.
const char *faulty_value(const Section &s, int encMax) {
    const char *value = s.value(kFaultyKey);
    if (value == nullptr) {
        TALV_ERR("%s:%d TALVSAS: fail to get value of %s", kFaultyKey);
        return nullptr;
    }
    const size_t len = strlen(value);
    const long long want = static_cast<long long>(encMax) + 1;
    if (static_cast<long long>(len) != want) {
        TALV_ERR("%s:%d TALVSAS: %s value length mismatch(%zu != %lld)", kFaultyKey, len, want);
        return nullptr;
    }
    const size_t bad = strspn(value, "012");
    if (bad != len) {
        TALV_ERR("%s:%d TALVSAS: %s value has '%c' at position %zu, not 0, 1 or 2", kFaultyKey, value[bad], bad);
        return nullptr;
    }
    return value;
}

// The range checks of a position change, with their messages.
bool faulty_change_ok(int encIdx, unsigned value, int encMax) {
    if (encIdx > encMax || encIdx < 1) {
        TALV_ERR("%s:%d TALVSAS: encIdx(%d) should > 0 and <= encMax(%d)", encIdx, encMax);
        return false;
    }
    if (encMax > TALV_NR_ENCLOSURE_MAX) {
        TALV_ERR("%s:%d TALVSAS: invalid encIdx(%d), it should less than or equal to TALV_NR_ENCLOSURE_MAX(%d)",
                 encIdx, TALV_NR_ENCLOSURE_MAX);
        return false;
    }
    if (value > 2) {
        TALV_ERR("%s:%d TALVSAS: value(%d) must in [0,2]", static_cast<int>(value));
        return false;
    }
    return true;
}

// Copies the faulty map of the copy at `path` into `buf`: Section::kFound, kAbsent, kNoMemory
// (logged), or kFailed when the section cannot be read (logged with `failed` unless nullptr) or
// holds no valid map (logged).
int faulty_load(const char *path, char *buf, size_t size, int encMax, const char *failed) {
    Section s;
    const int ret = load_logged(s, path, kFaultySection, kMapCapacity, false, failed, kFaultySection);
    if (ret != Section::kFound) return ret;
    const char *stored = faulty_value(s, encMax);
    if (stored == nullptr) return Section::kFailed;
    snprintf(buf, size, "%s", stored);
    return Section::kFound;
}

// Reads the faulty map under the caller's lock into `text` (kFaultyBufSize bytes) for a change:
// 1 read, 0 none yet, -1 failure (logged). With no map in the working copy, a valid one of the
// persistent copy is the one to change, so that a lost working copy never resets the map.
int faulty_read_for_change(char *text, int encMax) {
    for (const char *path : {kRecordCache, kRecordPersistent}) {
        if (TLIBCFileExist(path) == 0) continue;
        const bool cache = path == kRecordCache;
        const int ret =
            faulty_load(path, text, kFaultyBufSize, encMax, cache ? "%s:%d TALVSAS: fail to get pInfoHash" : nullptr);
        if (ret == Section::kAbsent) continue;
        if (ret == Section::kFailed && !cache) break;
        return ret < 0 ? -1 : 1;
    }
    return 0;
}

// Sets one position of the map in both copies; the caller holds the read-write lock and has
// checked the change with faulty_change_ok.
int faulty_set_locked(int encIdx, unsigned value, int encMax) {
    char text[kFaultyBufSize] = {};
    const int had = faulty_read_for_change(text, encMax);
    if (had < 0) return -1;
    Hash hash(TLIBCSzHashAlloc(kMapCapacity));
    if (!hash) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate pInfoHash");
        return -1;
    }
    const char mark = static_cast<char>('0' + value);
    if (had == 0) {
        memset(text, '0', static_cast<size_t>(encMax) + 1);
        text[encIdx] = mark;
    } else {
        text[encIdx] = mark;
        if (value == 0) {
            // The holes directly below a freed index collapse.
            for (int i = encIdx - 1; i >= 1 && text[i] == '1'; --i) {
                text[i] = '0';
                TALV_ERR("%s:%d TALVSAS: Set %s to %s due to encIdx=%d & value=%d, i=%d", kFaultyKey, text, encIdx, 0,
                         i);
            }
        }
    }
    TLIBC_SZHASH *h = hash.release();
    const int set = TLIBCSzHashSetValue(&h, kFaultyKey, text);
    hash.reset(h);
    if (set < 0) {
        TALV_ERR("%s:%d TALVSAS: Set %s hash value fail", kFaultyKey);
        return -1;
    }
    // Added where the working copy has none yet, replaced where it has one.
    Section present;
    const bool inCache = present.load(kRecordCache, kFaultySection, kSmallMapCapacity) == Section::kFound;
    if (!inCache) {
        if (RecordSectionCoherentAdd(kFaultySection, hash.get()) <= 0) {
            TALV_ERR("%s:%d TALVSAS: add %s section fail", kFaultySection);
            return -1;
        }
    } else if (RecordSectionCoherentSet(kFaultySection, hash.get()) <= 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to set %s section", kFaultySection);
        return -1;
    }
    TALV_ERR("%s:%d TALVSAS: Set %s to %s, encIdx=%d, value=%d", kFaultyKey, text, encIdx, static_cast<int>(value));
    return 0;
}

// The map of the working copy for a reader holding a lock: 1 copied, 0 none, -1 failure.
int faulty_get_locked(char *buf, size_t size, int encMax) {
    const int ret = faulty_load(kRecordCache, buf, size, encMax, "%s:%d TALVSAS: fail to get %s pInfoHash");
    return ret < 0 ? -1 : ret;
}

// Whether the faulty map of both copies is the same text and marks `encIdx` taken.
bool faulty_marks_taken(int encIdx, int encMax) {
    if (encIdx < 1 || encIdx > encMax || encMax > TALV_NR_ENCLOSURE_MAX) return false;
    char texts[2][kFaultyBufSize] = {};
    const char *paths[2] = {kRecordCache, kRecordPersistent};
    for (int i = 0; i < 2; ++i) {
        Section s;
        if (s.load(paths[i], kFaultySection) != Section::kFound) return false;
        const char *v = s.value(kFaultyKey);
        if (v == nullptr || strlen(v) != static_cast<size_t>(encMax) + 1) return false;
        snprintf(texts[i], sizeof texts[i], "%s", v);
    }
    return strcmp(texts[0], texts[1]) == 0 && texts[0][encIdx] == '2';
}

// ---- recording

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
    Section s;
    if (s.load(kRecordCache, section) != Section::kFound || s.keys() <= 0) return 0;
    return each_key_value(s, [](const char *key, const char *value) {
        TALV_ERR("%s:%d TALVSAS: %s=%s", key, value);
        return 0;
    });
}

// The readers of one section with its keys.
constexpr ReadTexts kCompareTexts = {"%s:%d TALVSAS: fail to get pInfoHash from %s", Absent::Empty, true, false};
constexpr ReadTexts kEnumTexts = {"%s:%d TALVSAS: fail to get section or no such section from %s", Absent::Fails,
                                  false, true};
constexpr ReadTexts kGetTexts = {"%s:%d TALVSAS: fail to get section", Absent::Stops, false, true};
constexpr ReadTexts kByUniqueTexts = {"%s:%d TALVSAS: fail to get pInfoHash from %s", Absent::Fails, false, true};

// Reads the section of the enclosure `unique` from the working copy, as read_section does.
int read_unique_section(Section &s, uint64_t unique, const ReadTexts &t) {
    char section[128];
    section_name(unique, section, sizeof section);
    return read_section(s, kRecordCache, section, kMapCapacity, t, section);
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
    Section stored;
    // An absent section compares as an empty map.
    const int count = read_section(stored, szPath, szSection, kSmallMapCapacity, kCompareTexts, szSection);
    if (count < 0) return -1;
    List inKeys;
    const int inCount = fill_list(inKeys, [pHash](TLIBC_SZLIST **l) { return TLIBCSzHashEnumKey(pHash, l); });
    if (inCount == Section::kNoMemory) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate inPKeyList");
        return -1;
    }
    if (inCount < 0) {
        TALV_ERR("%s:%d TALVSAS: fail to enum multipath index section");
        return -1;
    }
    if (count != inCount) {
        TALV_ERR("%s:%d TALVSAS: the number of nItem(old=%d, new=%d) mismatch", count, inCount);
        return 1;
    }
    return each_key_value(stored, [pHash](const char *key, const char *oldValue) {
        const char *newValue = TLIBCSzHashGetValue(pHash, key);
        if (newValue == nullptr) {
            TALV_ERR("%s:%d TALVSAS: the value of pKey(%s) not found", key);
            return 1;
        }
        if (strcmp(oldValue, newValue) != 0) {
            TALV_ERR("%s:%d TALVSAS: the value(old=%s, new=%s) of pKey(%s) mismatch", oldValue, newValue, key);
            return 1;
        }
        return 0;
    });
}

TALVSAS_API int TALVEnumSepcificSectionKeysNoLock(const char *szPath, const char *szSection,
                                                  TLIBC_SZHASH **ppInfoHash, TLIBC_SZLIST **ppKeyList) {
    if (szPath == nullptr || szSection == nullptr || ppInfoHash == nullptr || ppKeyList == nullptr) {
        TALV_ERR("%s:%d TALVSAS: parameters error");
        return -1;
    }
    Section s;
    if (read_section(s, szPath, szSection, kMapCapacity, kEnumTexts, szPath) < 0) return -1;
    *ppInfoHash = s.release_map();
    *ppKeyList = s.release_keys();
    return 0;
}

TALVSAS_API int TALVEnclosureAddIndexToRecord(const ENCLOSURE_INFO *pEnclosureInfo, int encIdx) {
    if (pEnclosureInfo == nullptr) {
        TALV_ERR("%s:%d TALVSAS: parameter error");
        return -1;
    }
    talv::LockHandle lock(TALVEnclosureReadWriteLockGet(kIndexLock));
    if (!locked(lock)) return -1;
    if (record_not_restored()) return -1;
    Hash map(TLIBCSzHashAlloc(kSmallMapCapacity));
    if (!map) {
        TALV_ERR("%s:%d TALVSAS: Failed to allocate hash[0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    TLIBC_SZHASH *h = map.release();
    const int built = build_record_map(pEnclosureInfo, encIdx, &h);
    map.reset(h);
    if (built != 0) return -1;

    // The index is taken in the same hold of the lock: refuse what the map cannot take before
    // anything is written.
    const int encMax = TALVEnclosureEncMaxGet();
    char faulty[kFaultyBufSize] = {};
    if (!faulty_change_ok(encIdx, 2, encMax) || faulty_read_for_change(faulty, encMax) < 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to update faulty section, encIdx = %d", encIdx);
        return -1;
    }

    char section[128];
    section_name(pEnclosureInfo->unique, section, sizeof section);
    // Recorded alike means alike in both copies, with the index marked taken in both maps.
    if (TALVEnclosureSectionCompareToRecordNoLock(kRecordCache, section, map.get()) == 0 &&
        TALVEnclosureSectionCompareToRecordNoLock(kRecordPersistent, section, map.get()) == 0 &&
        faulty_marks_taken(encIdx, encMax)) {
        return 0;
    }

    // The section as it was, to put back should the map change fail: a section recorded with an
    // index its map does not mark taken would let the index be handed out twice.
    Section before;
    const int had = snapshot(before, section);
    if (had < 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to write section to record");
        return -1;
    }
    auto put_back = [&] {
        const int undone = had == Section::kFound ? RecordSectionCoherentSet(section, before.map())
                                                  : RecordSectionCoherentRemove(section);
        report_put_back(undone, section,
                        "%s:%d TALVSAS: section %s written, faulty map not changed: index %d not marked taken", encIdx);
    };

    bool written = false;
    int ret = RecordSectionCoherentAdd(section, map.get());
    if (ret < 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to add section");
    } else if (ret > 0) {
        written = true;
    } else {
        ret = RecordSectionCoherentSet(section, map.get());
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
    if (log_section(section) != 0) {
        put_back();
        return -1;
    }

    if (faulty_set_locked(encIdx, 2, encMax) != 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to update faulty section, encIdx = %d", encIdx);
        put_back();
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
        if (record_not_restored()) return -1;
        TALV_ERR("%s:%d TALVSAS: %s doesn't exist.", kRecordCache);
        return 0;
    }
    talv::LockHandle lock(TALVEnclosureReadLockGet(kIndexLock));
    if (!locked(lock)) return -1;
    Section s;
    const int count = read_unique_section(s, pEnclosureInfo->unique, kGetTexts);
    if (count <= 0) return count;
    // Recorded without an index: the caller's next recording writes its index.
    const char *value = s.value(kKeyIndex);
    if (value != nullptr) *pEncIdx = parse_decimal(value);
    return 1;
}

TALVSAS_API int TALVEnclosureGetIndexFromRecordByUnique(uint64_t enclosureUnique, int *pEncIdx) {
    if (enclosureUnique == 0 || pEncIdx == nullptr) {
        TALV_ERR("%s:%d TALVSAS: enclosureUnique == 0");
        return -1;
    }
    talv::LockHandle lock(TALVEnclosureReadLockGet(kIndexLock));
    if (!locked(lock)) return -1;
    Section s;
    if (read_unique_section(s, enclosureUnique, kByUniqueTexts) < 0) return -1;
    const char *value = s.value(kKeyIndex);
    if (value == nullptr) return -1;
    *pEncIdx = parse_decimal(value);
    return 0;
}

TALVSAS_API int TALVEnclosureRemoveFromRecord(const char *szName) {
    if (szName == nullptr) {
        TALV_ERR("%s:%d TALVSAS: parameter error");
        return -1;
    }
    talv::LockHandle lock(TALVEnclosureReadWriteLockGet(kIndexLock));
    if (!locked(lock)) return -1;
    List sections;
    const int listed = fill_list(sections, [](TLIBC_SZLIST **l) {
        return copy_parses(kRecordCache) == 1 ? TLIBCFileEnumSection(kRecordCache, l) : -1;
    });
    if (listed == Section::kNoMemory) {
        TALV_ERR("%s:%d TALVSAS: failed to alloc pSectionList");
        return -1;
    }
    if (listed < 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to enum sections from %s", kRecordCache);
        return -1;
    }

    // The section holding the name and its content.
    char section[128] = {};
    const char *matchedKey = nullptr;
    Section found;
    for (int i = 0; i < sections->nItem && matchedKey == nullptr; ++i) {
        const char *name = TLIBCSzListGet(sections.get(), i);
        if (name == nullptr) {
            TALV_ERR("%s:%d TALVSAS: failed to get section");
            return -1;
        }
        if (strcmp(name, kFaultySection) == 0) continue;
        if (found.load(kRecordCache, name) != Section::kFound || found.keys() <= 0) {
            TALV_ERR("%s:%d TALVSAS: fail to enum keys from section");
            return -1;
        }
        for (const char *key : {kKeyPrimary, kKeySecondary}) {
            const char *value = found.value(key);
            if (value != nullptr && strcmp(value, szName) == 0) {
                matchedKey = key;
                snprintf(section, sizeof section, "%s", name);
                break;
            }
        }
    }
    if (matchedKey == nullptr) {
        TALV_ERR("%s:%d TALVSAS: No such expander name(%s) in Record", szName);
        return -1;
    }

    if (TLIBCSzHashRemoveKey(found.map(), matchedKey) == 0) {
        TALV_ERR("%s:%d TALVSAS: %s=%s and %s not match", matchedKey, szName, szName);
        return -1;
    }
    const bool primaryLeft = found.value(kKeyPrimary) != nullptr;
    const bool secondaryLeft = found.value(kKeySecondary) != nullptr;
    const char *indexText = found.value(kKeyIndex);
    const int encIdx = indexText != nullptr ? parse_decimal(indexText) : -1;

    if (primaryLeft || secondaryLeft) {
        // Still reachable on its other path: the index stays taken.
        if (RecordSectionCoherentSet(section, found.map()) <= 0) {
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

    // The enclosure is forgotten: the map position it frees is worked out before anything is
    // written, so that a map that cannot be read or changed leaves the record as it was.
    const int encMax = TALVEnclosureEncMaxGet();
    char faultyMap[kFaultyBufSize] = {};
    const int gotMap = encMax + 1LL < kFaultyBufSize ? faulty_get_locked(faultyMap, sizeof faultyMap, encMax) : -1;
    if (gotMap != 1) {
        TALV_ERR("%s:%d TALVSAS: Failed to get faulty section");
        return -1;
    }
    unsigned faultyValue = 0;
    if (encIdx >= 1 && encIdx < encMax) {
        // A later index still taken (or vacated) leaves a hole here.
        faultyValue = faultyMap[encIdx + 1] != '0' ? 1 : 0;
    }
    if (!faulty_change_ok(encIdx, faultyValue, encMax)) {
        TALV_ERR("%s:%d TALVSAS: encIdx=%d or SetFaulty fail, faultyValue=%d", encIdx, static_cast<int>(faultyValue));
        return -1;
    }

    // The section as it was, to put back should the map change fail.
    Section before;
    if (before.load(kRecordCache, section) != Section::kFound) {
        TALV_ERR("%s:%d TALVSAS: Remove Section %s fail", section);
        return -1;
    }
    if (RecordSectionCoherentRemove(section) <= 0) {
        TALV_ERR("%s:%d TALVSAS: Remove Section %s fail", section);
        return -1;
    }
    if (faulty_set_locked(encIdx, faultyValue, encMax) != 0) {
        TALV_ERR("%s:%d TALVSAS: encIdx=%d or SetFaulty fail, faultyValue=%d", encIdx, static_cast<int>(faultyValue));
        report_put_back(RecordSectionCoherentAdd(section, before.map()), section,
                        "%s:%d TALVSAS: section %s removed, faulty map not changed: index %d stays taken", encIdx);
        return -1;
    }
    TALV_ERR("%s:%d TALVSAS: Remove %s and section(%s) from record(encIdx=%d)", szName, section, encIdx);
    return 0;
}

TALVSAS_API int TALVEnclosureFaultyMapSet(int encIdx, unsigned int value) {
    const int encMax = TALVEnclosureEncMaxGet();
    if (!faulty_change_ok(encIdx, value, encMax)) return -1;
    talv::LockHandle lock(TALVEnclosureReadWriteLockGet(kIndexLock));
    if (!locked(lock)) return -1;
    if (record_not_restored()) return -1;
    return faulty_set_locked(encIdx, value, encMax);
}

TALVSAS_API int TALVEnclosureFaultyMapGet(char *szBuf, int size) {
    const int encMax = TALVEnclosureEncMaxGet();
    // The text and its terminator must fit.
    if (szBuf == nullptr || static_cast<long long>(size) <= static_cast<long long>(encMax) + 1) {
        TALV_ERR("%s:%d TALVSAS: parameters error");
        return -1;
    }
    if (TLIBCFileExist(kRecordCache) == 0) return record_not_restored() ? -1 : 0;
    talv::LockHandle lock(TALVEnclosureReadLockGet(kIndexLock));
    if (!locked(lock)) return -1;
    return faulty_get_locked(szBuf, static_cast<size_t>(size), encMax);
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
