// The enclosure index record: the persistent index of every expansion unit, known by its SAS
// address, with the expander names through which it is seen, and the faulty map of the indexes.
//
// The record is kept in two section files, the working copy in the volatile folder (read by every
// lookup, written first) and the persistent copy (written second, never read for lookups). Changes
// hold the read-write index lock, lookups the read lock. A change (a unit's section with the faulty
// map, in a recording or a removal) is made in each copy by one durable replace of the whole file,
// so a copy holds its sections and its map of before or of after the change, never a mix: a crash
// between the two copies leaves the working copy ahead, and the next change of that unit brings
// the persistent copy up to it. A change the persistent copy refuses is undone in the working copy.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "alloc.h"
#include "durable_file.h"
#include "errors.h"
#include "guards.h"
#include "oom_watch.h"
#include "root.h"
#include "section_text.h"
#include "state_open.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "text_file.h"

namespace {

constexpr const char kRecordCache[] = TALV_PATH_INDEX_RECORD_CACHE;
constexpr const char kRecordPersistent[] = TALV_PATH_INDEX_RECORD;
constexpr const char kIndexLock[] = TALV_PATH_INDEX_LOCK;
constexpr const char kVarLibFolder[] = TALV_PATH_VAR_LIB_DIR;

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
using TextBuffer = talv::textfile::Buffer;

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

// Reads a copy whole into `text` and checks that it parses as a section file: every line blank,
// a comment, a "[name]" header, or a "key=value" line below a header. 1 read and parses, 0 the
// copy is missing, -1 it cannot be read (errno) or does not parse (logged).
int copy_text(const char *path, TextBuffer *text) {
    // No symlink followed, no FIFO waited on; what is not a regular file of a record's size is
    // refused below with the same line.
    talv::Fd fd(talv::state::open(path, O_RDONLY, 0, static_cast<size_t>(-1)));
    if (!fd.ok() && errno != ELOOP && errno != EINVAL && errno != EISDIR) return errno == ENOENT ? 0 : -1;
    struct stat st {};
    if (fd.ok() && ::fstat(fd.get(), &st) != 0) return -1;
    if (!fd.ok() || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kMaxRecordSize) {
        TALV_ERR("%s:%d TALVSAS: %s does not parse as a record (not a file of at most %zu bytes)", path,
                 kMaxRecordSize);
        errno = EINVAL;
        return -1;
    }
    if (!text->append("", 0)) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        if (!text->append(chunk, static_cast<size_t>(n))) {
            if (errno == ENOMEM) TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    const int bad = talv::sections::parse(text->data, text->len);
    if (bad != 0) {
        TALV_ERR("%s:%d TALVSAS: %s does not parse as a record (line %d)", path, bad);
        errno = EINVAL;
        return -1;
    }
    return 1;
}

// Whether a copy parses: 1 it does (or the file is missing), 0 it does not (logged), -1 it cannot
// be read.
int copy_parses(const char *path) {
    TextBuffer text;
    if (copy_text(path, &text) >= 0) return 1;
    return errno == EINVAL ? 0 : -1;
}

// The working copy is gone (a restart empties the volatile folder) while the persistent copy
// holds the record: until the record is restored from it, nothing is read or rebuilt piecemeal.
bool record_not_restored() {
    if (TLIBCFileExist(kRecordCache) != 0 || TLIBCFileExist(kRecordPersistent) == 0) return false;
    TALV_ERR("%s:%d TALVSAS: %s is missing while %s holds the record; it is restored from there at start-up",
             kRecordCache, kRecordPersistent);
    return true;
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
        talv::mem::OomWatch watch;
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

// The message of a section that cannot be read (or is absent where it must be there).
enum class ReadFailed {
    Quiet,          // not logged
    Info,           // "fail to get pInfoHash"
    InfoFrom,       // "fail to get pInfoHash from <arg>"
    SectionFrom,    // "fail to get section or no such section from <arg>"
    Section,        // "fail to get section"
    NamedInfoHash,  // "fail to get <arg> pInfoHash"
};

void log_read_failed(ReadFailed which, const char *arg) {
    switch (which) {
    case ReadFailed::Quiet:
        break;
    case ReadFailed::Info:
        TALV_ERR("%s:%d TALVSAS: fail to get pInfoHash");
        break;
    case ReadFailed::InfoFrom:
        TALV_ERR("%s:%d TALVSAS: fail to get pInfoHash from %s", arg);
        break;
    case ReadFailed::SectionFrom:
        TALV_ERR("%s:%d TALVSAS: fail to get section or no such section from %s", arg);
        break;
    case ReadFailed::Section:
        TALV_ERR("%s:%d TALVSAS: fail to get section");
        break;
    case ReadFailed::NamedInfoHash:
        TALV_ERR("%s:%d TALVSAS: fail to get %s pInfoHash", arg);
        break;
    }
}

// Loads a section and logs what fails: the allocation ("hash" names the platform error with it),
// and a read failure as `failed` says, which may name `arg`.
int load_logged(Section &s, const char *path, const char *name, int capacity, bool hash, ReadFailed failed,
                const char *arg) {
    const int ret = s.load(path, name, capacity);
    if (ret == Section::kNoMemory) {
        if (hash) {
            TALV_ERR("%s:%d TALVSAS: Failed to allocate hash[0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        } else {
            TALV_ERR("%s:%d TALVSAS: fail to allocate pInfoHash");
        }
    } else if (ret == Section::kFailed) {
        log_read_failed(failed, arg);
    }
    return ret;
}

// How a reader of a section with its keys takes an absent section.
enum class Absent { Fails, Stops, Empty };

// The message and the rules of one reader of a section with its keys.
struct ReadTexts {
    ReadFailed failed;  // a read failure (or an absent section, with Absent::Fails); may name the arg
    Absent absent;
    bool hash;       // the allocation failure names the platform error
    bool noneFails;  // a section without keys is a failure
};

// Reads a section and its keys: the key count, 0 for an absent section with Absent::Stops (its
// keys not enumerated), or -1 (logged).
int read_section(Section &s, const char *path, const char *name, int capacity, const ReadTexts &t, const char *arg) {
    const int ret = load_logged(s, path, name, capacity, t.hash, t.failed, arg);
    if (ret == Section::kNoMemory || ret == Section::kFailed) return -1;
    if (ret == Section::kAbsent && t.absent == Absent::Fails) {
        log_read_failed(t.failed, arg);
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

// The section of the working copy as it is now, into `s`: Section::kFound or kAbsent, or below 0
// when it cannot be read.
int snapshot(Section &s, const char *section) {
    return TLIBCFileExist(kRecordCache) != 0 ? s.load(kRecordCache, section, kSmallMapCapacity)
                                             : static_cast<int>(Section::kAbsent);
}

// ---- changes of the record

// The operation a change makes of its first section, for its messages.
enum class Op { Add, Set, Remove };

// One message table per operation: the word in "%s %s fail(%s)" and "coherence %s %s fail(%s)(%s)".
constexpr const char *kOpWord[] = {"add", "set", "remove"};

const char *op_word(Op op) { return kOpWord[static_cast<int>(op)]; }

// One section of a change: its new content, or nullptr when the section goes.
struct Edit {
    const char *section;
    const TLIBC_SZHASH *map;
};

// Whether a map holds only keys and values a section file can hold: 1, 0 not (the bad-parameter
// error set), -1 out of memory.
int map_fits(const TLIBC_SZHASH *map) {
    List keys;
    const int n = fill_list(keys, [map](TLIBC_SZLIST **l) { return TLIBCSzHashEnumKey(map, l); });
    if (n < 0) return -1;
    for (int i = 0; i < n; ++i) {
        const char *key = TLIBCSzListGet(keys.get(), i);
        if (!talv::textfile::valid_name(key, false) ||
            !talv::textfile::valid_value(TLIBCSzHashGetValue(map, key), false)) {
            TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
            return 0;
        }
    }
    return 1;
}

void swap_text(TextBuffer &a, TextBuffer &b) {
    std::swap(a.data, b.data);
    std::swap(a.len, b.len);
    std::swap(a.cap, b.cap);
}

// The text of a copy (`len` bytes of `text`, none for a missing copy) with every edit made, each
// section put in place where it is (added after the others where it is not) or dropped, exactly as
// the section calls of the core library edit a file. 0, or -1 (errno; out of memory is recorded
// in the error state).
int edited_text(const char *text, size_t len, const Edit *edits, int count, TextBuffer *out) {
    TextBuffer current;
    auto failed = [] {
        if (errno == ENOMEM) TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    };
    if (!current.append(text != nullptr ? text : "", text != nullptr ? len : 0)) return failed();
    for (int i = 0; i < count; ++i) {
        TextBuffer next;
        int ret = 0;
        if (edits[i].map == nullptr) {
            ret = talv::sections::remove(current.data, current.len, edits[i].section, &next);
        } else {
            ret = talv::sections::set(current.data, current.len, edits[i].section, nullptr, edits[i].map, &next);
            if (ret == 0) ret = talv::sections::add(current.data, current.len, edits[i].section, edits[i].map, &next);
        }
        if (ret < 0) return failed();
        if (ret > 0) swap_text(current, next);
    }
    swap_text(current, *out);
    return 0;
}

bool same_text(const TextBuffer &a, const TextBuffer &b) {
    return a.len == b.len && (a.len == 0 || memcmp(a.data, b.data, a.len) == 0);
}

// Puts the working copy back as it was before a change: its `old` text, or no copy.
void undo_working(const char *section, const TextBuffer &old, bool existed) {
    const int ret = existed ? talv::durable::replace(kRecordCache, old.data, old.len)
                            : (talv::root::unlink(kRecordCache) == 0 || errno == ENOENT ? 0 : -1);
    if (ret != 0) {
        TALV_ERR("%s:%d TALVSAS: %s section %s changed, %s not: the change could not be undone", kRecordCache, section,
                 kRecordPersistent);
    } else {
        TALV_ERR("%s:%d TALVSAS: %s section %s left as it was", kRecordCache, section);
    }
}

// Makes one change of the record: every section of `edits` in the working copy, then the
// persistent copy made the same as the working copy, each copy rewritten whole in one durable
// replace, so that a copy always holds its sections and its faulty map of before or of after the
// change, never a mix. The
// persistent copy is written until it holds the change (at most three attempts); when it does not,
// the working copy is put back as it was. The caller holds the read-write index lock. 1 done, -1
// failure (logged, naming `op` and the first section).
int change_record(Op op, const Edit *edits, int count) {
    const char *section = edits[0].section;
    for (int i = 0; i < count; ++i) {
        const int fits = edits[i].map != nullptr ? map_fits(edits[i].map) : 1;
        if (!talv::textfile::valid_name(edits[i].section, true) || fits <= 0) {
            TALV_ERR("%s:%d TALVSAS: %s %s fail(%s)", op_word(op), edits[i].section, kRecordCache);
            return -1;
        }
    }
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) {
        TALV_ERR("%s:%d TALVSAS: TALVEnclosureRunTalvsasFolderCreate fail");
        return -1;
    }
    TextBuffer old;
    const int had = copy_text(kRecordCache, &old);
    TextBuffer next;
    if (had < 0 || edited_text(old.data, old.len, edits, count, &next) != 0) {
        TALV_ERR("%s:%d TALVSAS: %s %s fail(%s)", op_word(op), section, kRecordCache);
        return -1;
    }
    const bool changed = had == 0 || !same_text(old, next);
    if (changed) {
        if (talv::durable::replace(kRecordCache, next.data, next.len) != 0) {
            TALV_ERR("%s:%d TALVSAS: %s %s fail(%s)", op_word(op), section, kRecordCache);
            // A failure after the new copy was renamed into place (its folder not synced) leaves
            // the change in the working copy: put it back so that the copies do not part.
            undo_working(section, old, had > 0);
            return -1;
        }
    }
    if (TALVEnclosureVarLibFolderCreate() != 0) {
        TALV_ERR("%s:%d TALVSAS: TALVEnclosureVarLibFolderCreate Fail");
        if (changed) undo_working(section, old, had > 0);
        return -1;
    }
    for (int attempt = 0; attempt < kCoherenceAttempts; ++attempt) {
        // A persistent copy that does not parse is not written into.
        TextBuffer kept;
        const int present = copy_text(kRecordPersistent, &kept);
        if (present < 0 && errno == EINVAL) break;
        if (present < 0) continue;
        // The persistent copy takes the working copy whole, not only this change: a copy left
        // behind by a writer that ended between the two replaces (killed, crashed) lacks that
        // change, and the faulty map of this one (made from the working copy) would not match
        // its sections.
        if ((present > 0 && same_text(kept, next)) ||
            talv::durable::replace(kRecordPersistent, next.data, next.len) == 0) {
            return 1;
        }
    }
    TALV_ERR("%s:%d TALVSAS: coherence %s %s fail(%s)(%s)", op_word(op), section, kRecordCache, kRecordPersistent);
    if (changed) undo_working(section, old, had > 0);
    return -1;
}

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
        TALV_ERR("%s:%d TALVSAS: invalid encIdx(%d), it should less than or equal to TALV_NR_ENCLOSURE_MAX(%d)", encIdx,
                 TALV_NR_ENCLOSURE_MAX);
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
int faulty_load(const char *path, char *buf, size_t size, int encMax, ReadFailed failed) {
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
        const int ret = faulty_load(path, text, kFaultyBufSize, encMax, cache ? ReadFailed::Info : ReadFailed::Quiet);
        if (ret == Section::kAbsent) continue;
        if (ret == Section::kFailed && !cache) break;
        return ret < 0 ? -1 : 1;
    }
    return 0;
}

// The map after a change of one position (checked with faulty_change_ok): `text` holds the map
// read for the change (`had` 1) or is built from nothing (`had` 0), and receives the new map. When
// the value is 0, the holes directly below the freed index collapse (logged).
void faulty_change(char *text, int had, int encIdx, unsigned value, int encMax) {
    const char mark = static_cast<char>('0' + value);
    if (had == 0) {
        memset(text, '0', static_cast<size_t>(encMax) + 1);
        text[encMax + 1] = '\0';
        text[encIdx] = mark;
        return;
    }
    text[encIdx] = mark;
    if (value != 0) return;
    for (int i = encIdx - 1; i >= 1 && text[i] == '1'; --i) {
        text[i] = '0';
        TALV_ERR("%s:%d TALVSAS: Set %s to %s due to encIdx=%d & value=%d, i=%d", kFaultyKey, text, encIdx, 0, i);
    }
}

// The "Faulty_Section" content holding `text`, into `hash`: 0, or -1 (logged).
int faulty_section(const char *text, Hash &hash) {
    hash.reset(TLIBCSzHashAlloc(kMapCapacity));
    if (!hash) {
        TALV_ERR("%s:%d TALVSAS: fail to allocate pInfoHash");
        return -1;
    }
    TLIBC_SZHASH *h = hash.release();
    const int set = TLIBCSzHashSetValue(&h, kFaultyKey, text);
    hash.reset(h);
    if (set < 0) {
        TALV_ERR("%s:%d TALVSAS: Set %s hash value fail", kFaultyKey);
        return -1;
    }
    return 0;
}

// Sets one position of the map in both copies; the caller holds the read-write lock and has
// checked the change with faulty_change_ok.
int faulty_set_locked(int encIdx, unsigned value, int encMax) {
    char text[kFaultyBufSize] = {};
    const int had = faulty_read_for_change(text, encMax);
    if (had < 0) return -1;
    faulty_change(text, had, encIdx, value, encMax);
    Hash hash;
    if (faulty_section(text, hash) != 0) return -1;
    // Added where the working copy has none yet, replaced where it has one.
    Section present;
    const bool inCache = present.load(kRecordCache, kFaultySection, kSmallMapCapacity) == Section::kFound;
    const Edit edit[] = {{kFaultySection, hash.get()}};
    if (change_record(inCache ? Op::Set : Op::Add, edit, 1) <= 0) {
        if (inCache) {
            TALV_ERR("%s:%d TALVSAS: Failed to set %s section", kFaultySection);
        } else {
            TALV_ERR("%s:%d TALVSAS: add %s section fail", kFaultySection);
        }
        return -1;
    }
    TALV_ERR("%s:%d TALVSAS: Set %s to %s, encIdx=%d, value=%d", kFaultyKey, text, encIdx, static_cast<int>(value));
    return 0;
}

// The map of the working copy for a reader holding a lock: 1 copied, 0 none, -1 failure.
int faulty_get_locked(char *buf, size_t size, int encMax) {
    const int ret = faulty_load(kRecordCache, buf, size, encMax, ReadFailed::NamedInfoHash);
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

// Logs every key of a section as written: its `keys` (enumerated before the write, so that
// nothing is allocated once the record is changed) with their values in `map`. -1 on a missing
// key or value.
int log_section(const TLIBC_SZLIST *keys, const TLIBC_SZHASH *map) {
    for (int i = 0; i < keys->nItem; ++i) {
        const char *key = TLIBCSzListGet(keys, i);
        if (key == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get key");
            return -1;
        }
        const char *value = TLIBCSzHashGetValue(map, key);
        if (value == nullptr) {
            TALV_ERR("%s:%d TALVSAS: fail to get value");
            return -1;
        }
        TALV_ERR("%s:%d TALVSAS: %s=%s", key, value);
    }
    return 0;
}

// The readers of one section with its keys.
constexpr ReadTexts kCompareTexts = {ReadFailed::InfoFrom, Absent::Empty, true, false};
constexpr ReadTexts kEnumTexts = {ReadFailed::SectionFrom, Absent::Fails, false, true};
constexpr ReadTexts kGetTexts = {ReadFailed::Section, Absent::Stops, false, true};
constexpr ReadTexts kByUniqueTexts = {ReadFailed::InfoFrom, Absent::Fails, false, true};

// Reads the section of the enclosure `unique` from the working copy, as read_section does.
int read_unique_section(Section &s, uint64_t unique, const ReadTexts &t) {
    char section[128];
    section_name(unique, section, sizeof section);
    return read_section(s, kRecordCache, section, kMapCapacity, t, section);
}

// Finds the section of the copy at `path` whose primary or secondary name is `name`: 1 found
// (`found` holds it, `key` the matching key, `section` its name), 0 not there, -1 failure (logged).
int find_by_name(const char *path, const char *name, Section &found, const char **key, char *section, size_t size) {
    List sections;
    const int listed = fill_list(
        sections, [path](TLIBC_SZLIST **l) { return copy_parses(path) == 1 ? TLIBCFileEnumSection(path, l) : -1; });
    if (listed == Section::kNoMemory) {
        TALV_ERR("%s:%d TALVSAS: failed to alloc pSectionList");
        return -1;
    }
    if (listed < 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to enum sections from %s", path);
        return -1;
    }
    for (int i = 0; i < sections->nItem; ++i) {
        const char *s = TLIBCSzListGet(sections.get(), i);
        if (s == nullptr) {
            TALV_ERR("%s:%d TALVSAS: failed to get section");
            return -1;
        }
        if (strcmp(s, kFaultySection) == 0) continue;
        if (found.load(path, s) != Section::kFound || found.keys() <= 0) {
            TALV_ERR("%s:%d TALVSAS: fail to enum keys from section");
            return -1;
        }
        for (const char *k : {kKeyPrimary, kKeySecondary}) {
            const char *value = found.value(k);
            if (value != nullptr && strcmp(value, name) == 0) {
                *key = k;
                snprintf(section, size, "%s", s);
                return 1;
            }
        }
    }
    return 0;
}

// A name the working copy no longer holds while the persistent copy still does: a change that
// ended between the two copies. The working copy decides: the section and the faulty map become
// in the persistent copy what they are in the working copy, which finishes the removal. 1
// finished, 0 the persistent copy does not hold the name either, -1 failure (logged).
int finish_lagging_removal(const char *name) {
    // A persistent copy that is missing or does not parse holds no name to finish with.
    if (TLIBCFileExist(kRecordPersistent) == 0 || copy_parses(kRecordPersistent) != 1) return 0;
    char section[128] = {};
    const char *key = nullptr;
    Section lagging;
    const int match = find_by_name(kRecordPersistent, name, lagging, &key, section, sizeof section);
    if (match <= 0) return match;
    Section now;
    Section map;
    const int inCache = now.load(kRecordCache, section);
    const int mapInCache = map.load(kRecordCache, kFaultySection);
    if (inCache < 0 || mapInCache < 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to update %s section", section);
        return -1;
    }
    // Without a map in the working copy, the persistent copy keeps its own.
    Edit edits[2] = {{section, inCache == Section::kFound ? now.map() : nullptr}, {kFaultySection, map.map()}};
    const int count = mapInCache == Section::kFound ? 2 : 1;
    if (change_record(inCache == Section::kFound ? Op::Set : Op::Remove, edits, count) <= 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to update %s section", section);
        return -1;
    }
    TALV_ERR("%s:%d TALVSAS: %s not in %s but in %s: section %s brought up to date, %s removed", name, kRecordCache,
             kRecordPersistent, section, name);
    return 1;
}

// Copies `len` bytes of a record text into a field of `size` bytes: cut to the field, terminated.
void copy_field(char *field, size_t size, const char *text, size_t len) {
    const size_t n = len < size - 1 ? len : size - 1;
    if (n > 0) memcpy(field, text, n);
    field[n] = '\0';
}

// The enclosure sections of a record text, into `out` (nullptr: only counted). Their count, or -1
// (out of memory recorded).
int record_entries(const TextBuffer &text, TALV_RECORD_ENTRY *out) {
    const char *limit = text.data + text.len;
    talv::sections::Span span{};
    int count = 0;
    for (const char *p = text.data; p < limit && talv::sections::next_section(p, limit, &span); p = span.end) {
        const size_t nameLen = static_cast<size_t>(span.name_end - span.name);
        if (nameLen == strlen(kFaultySection) && memcmp(span.name, kFaultySection, nameLen) == 0) continue;
        if (out != nullptr) {
            TALV_RECORD_ENTRY &e = out[count];
            copy_field(e.section, sizeof e.section, span.name, nameLen);
            Hash keys(TLIBCSzHashAlloc(kMapCapacity));
            TLIBC_SZHASH *h = keys.get();
            const bool read = h != nullptr && talv::sections::read_body(span, &h);
            if (h != keys.get()) {  // the map moved while it grew
                keys.release();
                keys.reset(h);
            }
            if (!read) {
                TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
                return -1;
            }
            const struct {
                const char *key;
                char *field;
            } fields[] = {{kKeyIndex, e.encIndex}, {kKeyPrimary, e.primaryName}, {kKeySecondary, e.secondaryName}};
            for (const auto &f : fields) {
                const char *v = TLIBCSzHashGetValue(h, f.key);
                copy_field(f.field, sizeof e.encIndex, v != nullptr ? v : "", v != nullptr ? strlen(v) : 0);
            }
        }
        ++count;
    }
    return count;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureVarLibFolderCreate(void) {
    // 0755 whatever the umask; a symlink, another user's folder or one writable by others is
    // refused.
    if (talv::state::ensure_folder(kVarLibFolder, nullptr) == 0) return 0;
    const int err = errno;
    if (err == ELOOP || err == EPERM || err == EACCES) {
        TALV_ERR("%s:%d TALVSAS: state folder %s refused: %s", kVarLibFolder, talv::state::refusal(err));
        return -1;
    }
    // Something else of that name is not the folder: mkdir's own answer.
    errno = err == ENOTDIR ? EEXIST : err;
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

TALVSAS_API int TALVEnumSepcificSectionKeysNoLock(const char *szPath, const char *szSection, TLIBC_SZHASH **ppInfoHash,
                                                  TLIBC_SZLIST **ppKeyList) {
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
    const int hadMap = faulty_change_ok(encIdx, 2, encMax) ? faulty_read_for_change(faulty, encMax) : -1;
    if (hadMap < 0) {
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

    // The section and the index taken in the map go into each copy in one replace: a section
    // recorded with an index its map does not mark taken would let the index be handed out twice.
    Section before;
    const int had = snapshot(before, section);
    faulty_change(faulty, hadMap, encIdx, 2, encMax);
    Hash faultyMap;
    List keys;
    const TLIBC_SZHASH *content = map.get();
    if (had < 0 || faulty_section(faulty, faultyMap) != 0 ||
        fill_list(keys, [content](TLIBC_SZLIST **l) { return TLIBCSzHashEnumKey(content, l); }) < 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to write section to record");
        return -1;
    }
    const Edit edits[] = {{section, map.get()}, {kFaultySection, faultyMap.get()}};
    if (change_record(had == Section::kFound ? Op::Set : Op::Add, edits, 2) <= 0) {
        if (had == Section::kFound) {
            TALV_ERR("%s:%d TALVSAS: Failed to set section");
        } else {
            TALV_ERR("%s:%d TALVSAS: Failed to add section");
        }
        TALV_ERR("%s:%d TALVSAS: Failed to write section to record");
        return -1;
    }
    TALV_ERR("%s:%d TALVSAS: Add %llx at index=%d", static_cast<unsigned long long>(pEnclosureInfo->unique), encIdx);
    // Both copies hold the section and the map now: a key that cannot be logged is reported, the
    // record stays whole.
    const int logged = log_section(keys.get(), map.get());
    TALV_ERR("%s:%d TALVSAS: Set %s to %s, encIdx=%d, value=%d", kFaultyKey, faulty, encIdx, 2);
    return logged != 0 ? -1 : 0;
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

    // The section holding the name and its content.
    char section[128] = {};
    const char *matchedKey = nullptr;
    Section found;
    const int match = find_by_name(kRecordCache, szName, found, &matchedKey, section, sizeof section);
    if (match < 0) return -1;
    if (match == 0) {
        const int finished = finish_lagging_removal(szName);
        if (finished != 0) return finished > 0 ? 0 : -1;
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
        const Edit edit[] = {{section, found.map()}};
        if (change_record(Op::Set, edit, 1) <= 0) {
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
    faulty_change(faultyMap, 1, encIdx, faultyValue, encMax);
    Hash faultyHash;
    if (faulty_section(faultyMap, faultyHash) != 0) {
        TALV_ERR("%s:%d TALVSAS: encIdx=%d or SetFaulty fail, faultyValue=%d", encIdx, static_cast<int>(faultyValue));
        return -1;
    }
    // The section goes and the map frees its index in one replace of each copy.
    const Edit edits[] = {{section, nullptr}, {kFaultySection, faultyHash.get()}};
    if (change_record(Op::Remove, edits, 2) <= 0) {
        TALV_ERR("%s:%d TALVSAS: Remove Section %s fail", section);
        return -1;
    }
    TALV_ERR("%s:%d TALVSAS: Set %s to %s, encIdx=%d, value=%d", kFaultyKey, faultyMap, encIdx,
             static_cast<int>(faultyValue));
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

TALVSAS_API int TALVEnclosureRecordEntriesGet(TALV_RECORD_ENTRY **ppEntries, int *pCount) {
    TALV_BAD_PARAM_IF(ppEntries == nullptr || pCount == nullptr, -1);
    *ppEntries = nullptr;
    *pCount = 0;
    talv::LockHandle lock(TALVEnclosureReadLockGet(kIndexLock));
    if (!locked(lock)) return -1;
    TextBuffer text;
    const int present = copy_text(kRecordCache, &text);
    if (present <= 0) {
        if (present < 0) TALV_ERR("%s:%d TALVSAS: Failed to read %s", kRecordCache);
        return present;
    }
    const int count = record_entries(text, nullptr);
    if (count == 0) return 1;
    auto *entries =
        static_cast<TALV_RECORD_ENTRY *>(talv::mem::zalloc(static_cast<size_t>(count), sizeof(TALV_RECORD_ENTRY)));
    if (entries == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        TALV_ERR("%s:%d TALVSAS: Failed to read %s", kRecordCache);
        return -1;
    }
    if (record_entries(text, entries) != count) {
        free(entries);
        TALV_ERR("%s:%d TALVSAS: Failed to read %s", kRecordCache);
        return -1;
    }
    *ppEntries = entries;
    *pCount = count;
    return 1;
}

TALVSAS_API void TALVEnclosureRecordEntriesFree(TALV_RECORD_ENTRY *pEntries) { free(pEntries); }

}  // extern "C"
