/*
 * Answers repeated questions about devices from memory: first lines of files, expander addresses,
 * SMP phy tables, existing files and processes, disks by owner, and folders of host adapters. A
 * question is looked up among the kept answers first, and a miss reads sysfs or asks the library
 * and stores the result, many failures included. Expanders and block disks are indexed as a whole
 * on first use. Pointers handed out lead into the cache, so they end with it. Failed allocations
 * are remembered in oom_, which ran_out turns into an error for the caller.
 */
#include "read_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "alloc.h"
#include "errors.h"
#include "guards.h"
#include "sysfs.h"
#include "talvcore.h"

namespace talv::discovery {

namespace {

// Bytes are read as unsigned, so characters above 127 aren't sign-extended into the upper bits of
// the hash.
std::size_t hash_of(const char *text) {
    std::size_t h = 1469598103934665603ULL;  // FNV-1a
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
        h ^= *p;
        h *= 1099511628211ULL;
    }
    return h;
}

// Grows an array of the allocator to room for `need` entries (doubling). False when memory ran out.
template <typename T>
bool reserve(T *&array, std::size_t &cap, std::size_t need) {
    if (need <= cap) return true;
    // Capacity starts at 8 and doubles until it fits: from 8, a need of 20 goes through 16 to 32.
    std::size_t bigger = cap == 0 ? 8 : cap * 2;
    while (bigger < need) bigger *= 2;
    // T is a pointer for some arrays: their entries are pointer-sized, as sizeof(T) says.
    T *grown = static_cast<T *>(mem::zalloc(bigger, sizeof(T)));  // NOLINT(bugprone-sizeof-expression)
    // The old array and its capacity are untouched here, so the caller still owns valid data.
    if (grown == nullptr) return false;
    // Entries are copied as raw bytes, so T must allow that, and pointers into the old array end
    // here. The copy spans the whole old capacity, used or not.
    if (array != nullptr) memcpy(grown, array, cap * sizeof(T));  // NOLINT(bugprone-sizeof-expression)
    ::free(array);
    array = grown;
    cap = bigger;
    return true;
}

}  // namespace

// One path's first line: the path and the text share one block.
struct ReadCache::LineEntry {
    // Kept so that grow_lines can place the entry anew without hashing its path, and find_line can
    // skip most string compares.
    std::size_t hash;
    // A failed read is kept as well; its text is then empty and `len` 0.
    int rc;
    std::size_t len;
    char *text;  // inside this block, after the path
    // The one byte declared here pays for the path's NUL; the block is allocated longer to hold
    // the rest.
    char path[1];
};

struct ReadCache::ExpanderEntry {
    char name[64];
    // False when the address file was missing or held no number; such an entry matches no address,
    // not even 0.
    bool readable;
    uint64_t address;
};

struct ReadCache::SmpEntry {
    uint64_t address;
    int rc;
    TALV_SMP_PHY *phys;
    // The error of the first call with its place, set again when a failed answer is repeated, so
    // the caller sees the same error each time.
    int errCode;
    const char *errFile;
    int errLine;
};

struct ReadCache::ExistEntry {
    char *path;
    bool process;  // TLIBCIsProcAlive, else TLIBCFileExist
    int answer;
};

// What the pattern of the expanders behind a host phy matches below one port folder of the host.
struct ReadCache::PortEntry {
    PortEntry *next;
    // Negative when the port's folder couldn't be opened; kept so that it isn't tried again.
    int rc;
    std::size_t count;
    char *paths;  // `count` NUL-ended paths, inside this block after the name
    char name[1];
};

// A host adapter's device folder, open for the length of the call, and what was listed of it.
struct ReadCache::HostEntry {
    int hostNo = 0;
    Fd dir;
    // 0 while `dir` is open, else the negative code that later callers get.
    int openRc = 0;
    // Set only after a listing that didn't run out of memory, so that one can be repeated.
    bool listed = false;
    int listRc = 0;
    sysfs::DirList phys;
    PortEntry *ports = nullptr;

    // The head moves to the next entry before the old one is freed, so `next` isn't read from
    // freed memory.
    ~HostEntry() {
        while (ports != nullptr) ::free(std::exchange(ports, ports->next));
    }
};

ReadCache::~ReadCache() {
    // Runs over the capacity, not the count: hashing spreads the entries, and free ignores the
    // null slots between them.
    for (std::size_t i = 0; i < lineCap_; ++i) ::free(lines_[i]);
    ::free(lines_);
    ::free(expanders_);
    for (std::size_t i = 0; i < smpCount_; ++i) TALVSMPExpanderPhyFree(smp_[i].phys);
    ::free(smp_);
    for (std::size_t i = 0; i < existCount_; ++i) ::free(exists_[i].path);
    ::free(exists_);
    // `owner` is the start of the block that holds all strings of a disk, so freeing it frees them
    // all.
    for (std::size_t i = 0; i < diskCount_; ++i) ::free(const_cast<char *>(disks_[i].owner));
    ::free(disks_);
    for (std::size_t i = 0; i < hostCount_; ++i) {
        // Built by placement new in memory of the allocator, so the destructor, which closes the
        // folder and frees the ports, has to be called by hand.
        hosts_[i]->~HostEntry();
        ::free(hosts_[i]);
    }
    ::free(hosts_);
}

// The flag outlasts the error code, which later library calls may overwrite.
void ReadCache::note_out_of_memory() noexcept {
    oom_ = true;
    TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
}

// `seen` is what the caller noticed itself. The error is recorded under the caller's unit and
// line; without a shortage the current error stays as it is.
bool ReadCache::ran_out(bool seen, const char *unit, int line) const noexcept {
    if (!seen && !oom_) return false;
    TLIBCErrSetEx(TLIBC_ERR_OUT_OF_MEMORY, unit, line);
    return true;
}

ReadCache::LineEntry *ReadCache::find_line(const char *kpath, std::size_t hash) const noexcept {
    if (lineCap_ == 0) return nullptr;
    // The mask replaces a modulo and needs a capacity that is a power of two. The probe ends
    // because line() keeps at least half of the slots empty, so a null slot comes up.
    for (std::size_t i = hash & (lineCap_ - 1);; i = (i + 1) & (lineCap_ - 1)) {
        LineEntry *e = lines_[i];
        if (e == nullptr) return nullptr;
        if (e->hash == hash && strcmp(e->path, kpath) == 0) return e;
    }
}

bool ReadCache::grow_lines() noexcept {
    std::size_t cap = lineCap_ == 0 ? 64 : lineCap_ * 2;
    // A table of pointers to entries: the size of one pointer is meant.
    auto **table =
        static_cast<LineEntry **>(mem::zalloc(cap, sizeof(LineEntry *)));  // NOLINT(bugprone-sizeof-expression)
    // Failing here leaves the old table in use.
    if (table == nullptr) return false;
    for (std::size_t i = 0; i < lineCap_; ++i) {
        LineEntry *e = lines_[i];
        if (e == nullptr) continue;
        // The slot depends on the capacity, so entries are placed anew: hash 70 sits in slot 6 of
        // 64 but in slot 70 of 128.
        std::size_t j = e->hash & (cap - 1);
        while (table[j] != nullptr) j = (j + 1) & (cap - 1);
        table[j] = e;
    }
    ::free(lines_);
    lines_ = table;
    lineCap_ = cap;
    return true;
}

// Gives the read's code, with an empty text on a failed read. The text stays valid while the cache
// lives, since growing the table moves only the pointers to entries.
int ReadCache::line(const char *kpath, const char **text, std::size_t *len) noexcept {
    if (kpath == nullptr || text == nullptr || len == nullptr) return -EINVAL;
    const std::size_t hash = hash_of(kpath);
    LineEntry *e = find_line(kpath, hash);
    if (e == nullptr) {
        Malloced<char> content;
        std::size_t n = 0;
        int rc = sysfs::read_line_alloc(kpath, content, &n);
        // Room is made before the entry is built. The table grows once more than half would be
        // used: the 33rd entry takes it from 64 to 128. A read that ran out of memory isn't
        // stored, so the next call tries again.
        if (rc == -ENOMEM || ((lineCount_ + 1) * 2 > lineCap_ && !grow_lines())) {
            note_out_of_memory();
            return -ENOMEM;
        }
        if (rc != 0) n = 0;
        const std::size_t plen = strlen(kpath);
        // A path of 10 characters and a line of 5 need 17 bytes with both NULs: 16 are added here
        // and path[1] has the other one.
        e = static_cast<LineEntry *>(mem::alloc(sizeof(LineEntry) + plen + n + 1));
        if (e == nullptr) {
            note_out_of_memory();
            return -ENOMEM;
        }
        e->hash = hash;
        e->rc = rc;
        e->len = n;
        memcpy(e->path, kpath, plen + 1);
        e->text = e->path + plen + 1;
        if (n > 0) memcpy(e->text, content.get(), n);
        e->text[n] = '\0';
        // Searched after the table may have grown, so that the mask fits the current capacity.
        std::size_t i = hash & (lineCap_ - 1);
        while (lines_[i] != nullptr) i = (i + 1) & (lineCap_ - 1);
        lines_[i] = e;
        ++lineCount_;
    }
    *text = e->text;
    *len = e->len;
    return e->rc;
}

int ReadCache::list_expanders() noexcept {
    // Set before the work, so the folder is listed once, whatever comes of it.
    expandersListed_ = true;
    Fd dir(sysfs::open_dir(sysfs::kSasDeviceClass));
    if (!dir.ok()) return 0;  // no class folder: no expander
    sysfs::DirList names;
    if (sysfs::list_dir_at(dir.get(), "expander-", names) == -ENOMEM) {
        note_out_of_memory();
        return -ENOMEM;
    }
    if (names.count() == 0) return 0;
    // One entry for each name, so the count below can't pass the end of the array.
    expanders_ = static_cast<ExpanderEntry *>(mem::zalloc(names.count(), sizeof(ExpanderEntry)));
    if (expanders_ == nullptr) {
        note_out_of_memory();
        return -ENOMEM;
    }
    for (std::size_t i = 0; i < names.count(); ++i) {
        ExpanderEntry &x = expanders_[expanderCount_++];
        snprintf(x.name, sizeof x.name, "%.63s", names.name(i));
        sysfs::Path path;
        // The entry stays in the list with `readable` false from the zeroed memory.
        if (path.format("%s/%s/sas_address", sysfs::kSasDeviceClass, names.name(i)) != 0) continue;
        const char *text = nullptr;
        std::size_t len = 0;
        int rc = line(path.c_str(), &text, &len);
        // line() has already noted the shortage.
        if (rc == -ENOMEM) return rc;
        x.readable = rc == 0 && sysfs::u64_hex_of_line(text, len, &x.address) == 0;
    }
    return 0;
}

// The first readable expander with the address wins. -1 stands for "not found" as well as for bad
// arguments and a failed listing.
int ReadCache::expander_by_address(uint64_t address, char *name, std::size_t size) noexcept {
    if (name == nullptr || size == 0) return -1;
    if (!expandersListed_ && list_expanders() != 0) return -1;
    for (std::size_t i = 0; i < expanderCount_; ++i) {
        const ExpanderEntry &x = expanders_[i];
        if (!x.readable || x.address != address) continue;
        snprintf(name, size, "%s", x.name);
        return 0;
    }
    return -1;
}

// The phy table stays the property of the cache; callers must not free it.
int ReadCache::smp_phys(uint64_t address, const TALV_SMP_PHY **phys) noexcept {
    if (phys == nullptr) return -1;
    for (std::size_t i = 0; i < smpCount_; ++i) {
        const SmpEntry &s = smp_[i];
        if (s.address != address) continue;
        if (s.rc < 0) TLIBCErrSetEx(s.errCode, s.errFile, s.errLine);
        *phys = s.phys;
        return s.rc;
    }
    // Room comes before the query, so a table that was read has a place to go and can't be lost.
    if (!reserve(smp_, smpCap_, smpCount_ + 1)) {
        note_out_of_memory();
        *phys = nullptr;
        return -1;
    }
    TALV_SMP_PHY *table = nullptr;
    int rc = TALVSMPExpanderPhyEnum(address, &table);
    // A table that could not be read for want of memory is not an answer to give again.
    if (rc < 0 && TLIBCErrGet() == TLIBC_ERR_OUT_OF_MEMORY) {
        *phys = nullptr;
        return rc;
    }
    // The error state is taken right after the query, before another call can change it.
    smp_[smpCount_++] = SmpEntry{address, rc, table, TLIBCErrGet(), TLIBCErrorGetFile(), TLIBCErrorGetLine()};
    *phys = table;
    return rc;
}

int ReadCache::support_multipath() noexcept {
    // A negative value means not asked yet.
    if (multipath_ >= 0) return multipath_;
    int answer = TLIBCSupportMultipath();
    // An answer given while the error is a lack of memory goes to the caller but isn't kept.
    if (TLIBCErrGet() != TLIBC_ERR_OUT_OF_MEMORY) multipath_ = answer != 0 ? 1 : 0;
    return answer;
}

// The key is the path together with the kind of question, so one path can have an answer as a file
// and another as a process. 0 is also returned on a lack of memory, which only oom_ tells apart.
int ReadCache::asked(const char *kpath, bool process) noexcept {
    if (kpath == nullptr) return 0;
    for (std::size_t i = 0; i < existCount_; ++i) {
        if (exists_[i].process == process && strcmp(exists_[i].path, kpath) == 0) return exists_[i].answer;
    }
    // The copy and the slot are secured before asking; if the slot fails, the copy is freed here
    // because no entry owns it.
    char *copy = mem::dup(kpath);
    if (copy == nullptr || !reserve(exists_, existCap_, existCount_ + 1)) {
        ::free(copy);
        note_out_of_memory();
        return 0;
    }
    int answer = process ? TLIBCIsProcAlive(kpath) : TLIBCFileExist(kpath);
    exists_[existCount_++] = ExistEntry{copy, process, answer};
    return answer;
}

namespace {

constexpr char kDevicesPrefix[] = "/sys/devices/";

// The place a relative link in /sys/block leads to, resolved by name. Nullptr where the name cannot
// tell (an absolute target, a ".." behind a named component, a climb above the root) or the place
// does not lie in /sys/devices; else `path` (PATH_MAX bytes), which holds it.
const char *block_link_place(const char *target, char *path) {
    // The link's target is relative to the block folder, so that folder is the starting point:
    // "../devices/x/block/sda" read in /sys/block leads to "/sys/devices/x/block/sda". The length
    // passed on leaves out the NUL.
    memcpy(path, sysfs::kBlockClass, sizeof sysfs::kBlockClass);
    if (sysfs::link_target_by_name(path, sizeof sysfs::kBlockClass - 1, target) != 0) return nullptr;
    return strncmp(path, kDevicesPrefix, sizeof kDevicesPrefix - 1) == 0 ? path : nullptr;
}

bool begins(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// The order of the pattern's matches: by owner (only grouped), then each folder name by strcoll.
bool disk_before(const ReadCache::BlockDisk &a, const ReadCache::BlockDisk &b) {
    // The owner must be compared with strcmp, as the binary search in block_disks does; another
    // order would make it miss entries.
    int c = strcmp(a.owner, b.owner);
    if (c == 0) c = strcoll(a.port, b.port);
    if (c == 0) c = strcoll(a.endDevice, b.endDevice);
    if (c == 0) c = strcoll(a.target, b.target);
    if (c == 0) c = strcoll(a.scsi, b.scsi);
    if (c == 0) c = strcoll(a.name, b.name);
    return c < 0;
}

// The disk's name is left out on purpose: two entries equal here are two disks in one SCSI device.
bool same_scsi_device(const ReadCache::BlockDisk &a, const ReadCache::BlockDisk &b) {
    return strcmp(a.owner, b.owner) == 0 && strcmp(a.port, b.port) == 0 && strcmp(a.endDevice, b.endDevice) == 0 &&
           strcmp(a.target, b.target) == 0 && strcmp(a.scsi, b.scsi) == 0;
}

}  // namespace

// One link of /sys/block by its target. 1 when it was kept (a disk below some owner's port), 0
// when its place is not of that form (a virtual device, a disk of another transport), -1 when its
// name cannot tell its place, -ENOMEM.
int ReadCache::add_block_disk(const char *target) noexcept {
    char place[PATH_MAX];
    if (block_link_place(target, place) == nullptr) return -1;
    // The last seven components: OWNER/PORT/END_DEVICE/TARGET/SCSI/block/NAME.
    const char *part[7] = {};
    // Cuts components off the end: for
    // ".../host0/port-0:0/end_device-0:0/target0:0:0/0:0:0:0/block/sda", part[6] is "sda" and
    // part[0] is "host0". The parts point into `place`, hence the copy below.
    for (int i = 6; i >= 0; --i) {
        char *slash = strrchr(place, '/');
        if (slash == nullptr) return 0;  // not deep enough
        *slash = '\0';
        part[i] = slash + 1;
    }
    if (!begins(part[1], "port-") || !begins(part[2], "end_device-") || !begins(part[3], "target") ||
        part[4][0] == '.' || strchr(part[4], ':') == nullptr || strcmp(part[5], "block") != 0 ||
        !sysfs::name_is_safe(part[0]) || !sysfs::name_is_safe(part[6])) {
        return 0;
    }
    // Index 5 is the fixed word "block" and isn't stored. Index 0 must stay first, as the
    // destructor frees the block through the owner.
    constexpr int kKept[] = {0, 1, 2, 3, 4, 6};
    std::size_t total = 0;
    for (int i : kKept) total += strlen(part[i]) + 1;
    char *block = static_cast<char *>(mem::alloc(total));
    if (block == nullptr) return -ENOMEM;
    const char *kept[7] = {};
    char *at = block;
    for (int i : kKept) {
        const std::size_t n = strlen(part[i]) + 1;
        memcpy(at, part[i], n);
        kept[i] = at;
        at += n;
    }
    // No bounds check is needed: index_block reserves one entry for each name and adds at most one
    // for it.
    disks_[diskCount_++] = BlockDisk{kept[0], kept[1], kept[2], kept[3], kept[4], kept[6]};
    return 1;
}

int ReadCache::index_block() noexcept {
    // Set first, so the index is built once; after an early return blockAnswers_ isn't set here
    // and the callers go on to their own walks.
    blockIndexed_ = true;
    Fd dir(sysfs::open_dir(sysfs::kBlockClass));
    if (!dir.ok()) return 0;  // not answered: the walks answer
    sysfs::DirList names;
    int rc = sysfs::list_dir_at(dir.get(), "", names);
    if (rc == -ENOMEM) {
        note_out_of_memory();
        return -ENOMEM;
    }
    if (rc != 0) return 0;
    if (names.count() > 0) {
        disks_ = static_cast<BlockDisk *>(mem::zalloc(names.count(), sizeof(BlockDisk)));
        if (disks_ == nullptr) {
            note_out_of_memory();
            return -ENOMEM;
        }
    }
    bool every = true;
    for (std::size_t i = 0; i < names.count(); ++i) {
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(dir.get(), names.name(i), target, sizeof target);
        // A result as long as the buffer may be cut off, and would leave no room for the NUL.
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
            every = false;  // no link, or one the kernel cannot show (too long)
            continue;
        }
        target[n] = '\0';
        rc = add_block_disk(target);
        if (rc == -ENOMEM) {
            note_out_of_memory();
            return -ENOMEM;
        }
        // One link that can't be placed spoils the whole index, since its disk could belong to any
        // owner. A 0 doesn't: that place is known and is no disk of this form.
        if (rc < 0) every = false;
    }
    // Puts the disks of one owner side by side for the binary search, and the disks of one SCSI
    // device next to each other.
    std::sort(disks_, disks_ + diskCount_, disk_before);
    blockAnswers_ = every;
    return 0;
}

// 1 means answered, also with a count of 0; 0 means the index can't tell and the caller has to
// walk the folders; -ENOMEM is a shortage.
int ReadCache::block_disks(const char *owner, const BlockDisk **disks, std::size_t *count) noexcept {
    if (owner == nullptr || disks == nullptr || count == nullptr) return 0;
    if (!blockIndexed_ && index_block() != 0) return -ENOMEM;
    if (!blockAnswers_) return 0;
    // Only the owner counts in the search, so the other fields are left empty.
    const BlockDisk key{owner, "", "", "", "", ""};
    const BlockDisk *first =
        std::lower_bound(disks_, disks_ + diskCount_, key,
                         [](const BlockDisk &a, const BlockDisk &b) { return strcmp(a.owner, b.owner) < 0; });
    const BlockDisk *last = first;
    // Comparing neighbours is enough, as the sort brings disks of the same SCSI device together.
    while (last < disks_ + diskCount_ && strcmp(last->owner, owner) == 0) {
        // Two disks in one SCSI device: not what the kernel shows, so the walk decides.
        if (last > first && same_scsi_device(last[-1], *last)) return 0;
        ++last;
    }
    *disks = first;
    *count = static_cast<std::size_t>(last - first);
    return 1;
}

// `dirfd` is the folder of the disk's owner. The entry may be named "block:sda" or lie in
// "block/sda"; on success `rel` holds the form that exists. A link counts by itself, wherever it
// leads.
bool block_disk_entry(int dirfd, const ReadCache::BlockDisk &d, sysfs::Path &rel) {
    struct stat st {};
    if (rel.format("%s/%s/%s/%s/block:%s", d.port, d.endDevice, d.target, d.scsi, d.name) == 0 &&
        ::fstatat(dirfd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    return rel.format("%s/%s/%s/%s/block/%s", d.port, d.endDevice, d.target, d.scsi, d.name) == 0 &&
           ::fstatat(dirfd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A host whose folder didn't open gets an entry too, with the code in openRc. The pointer stays
// valid when the array grows, since the array holds only pointers.
ReadCache::HostEntry *ReadCache::host(int hostNo) noexcept {
    for (std::size_t i = 0; i < hostCount_; ++i) {
        if (hosts_[i]->hostNo == hostNo) return hosts_[i];
    }
    // An array of pointers to entries: the size of one pointer is meant.
    if (!reserve(hosts_, hostCap_, hostCount_ + 1)) {  // NOLINT(bugprone-sizeof-expression)
        note_out_of_memory();
        return nullptr;
    }
    void *raw = mem::alloc(sizeof(HostEntry));
    if (raw == nullptr) {
        note_out_of_memory();
        return nullptr;
    }
    // Placement new runs the member initializers, which the raw memory lacks.
    auto *h = new (raw) HostEntry;
    h->hostNo = hostNo;
    sysfs::Path path;
    h->openRc = path.format("%s/host%d/device", sysfs::kSasHostClass, hostNo);
    if (h->openRc == 0) {
        const int fd = sysfs::open_dir(path.c_str());
        if (fd >= 0) {
            h->dir.reset(fd);
        } else {
            h->openRc = fd;
        }
    }
    hosts_[hostCount_++] = h;
    return h;
}

// The descriptor belongs to the cache and must not be closed by the caller. A negative value is
// the code from opening.
int ReadCache::host_folder(int hostNo) noexcept {
    HostEntry *h = host(hostNo);
    if (h == nullptr) return -ENOMEM;
    return h->dir.ok() ? h->dir.get() : h->openRc;
}

int ReadCache::host_phys(int hostNo, const sysfs::DirList **phys) noexcept {
    if (phys == nullptr) return -EINVAL;
    HostEntry *h = host(hostNo);
    if (h == nullptr) return -ENOMEM;
    if (!h->dir.ok()) return h->openRc;
    // The listing is done once per host; a failure other than a lack of memory is kept in listRc
    // and given again.
    if (!h->listed) {
        h->listRc = sysfs::list_dir_at(h->dir.get(), "phy-", h->phys);
        if (h->listRc == -ENOMEM) {
            note_out_of_memory();
            return -ENOMEM;  // not kept: an answer for want of memory is no answer
        }
        h->listed = true;
    }
    *phys = &h->phys;
    return h->listRc;
}

namespace {

// Appends `text` and its NUL to the growing block `buf` of `used` bytes (capacity `cap`). False
// when memory ran out.
bool append_text(char *&buf, std::size_t &used, std::size_t &cap, const char *text) {
    const std::size_t n = strlen(text) + 1;
    // The block may move, so positions are kept as offsets in `used`, not as pointers. An empty
    // block asked for 20 bytes gets 32.
    if (!reserve(buf, cap, used + n)) return false;
    memcpy(buf + used, text, n);
    used += n;
    return true;
}

// The matches of "expander-*/sas_device/expander-*/sas_address" below the folder `portfd`, in
// `buf` (`count` NUL-ended paths). 0, or -ENOMEM.
int list_port_expanders(int portfd, char *&buf, std::size_t &used, std::size_t &cap, std::size_t &count) {
    sysfs::DirList expanders;
    int rc = sysfs::list_dir_at(portfd, "expander-", expanders);
    // A folder that can't be listed has no matches, as with a pattern; only a lack of memory is
    // passed on.
    if (rc != 0) return rc == -ENOMEM ? rc : 0;
    for (std::size_t i = 0; i < expanders.count(); ++i) {
        sysfs::Path glue;
        if (glue.format("%s/sas_device", expanders.name(i)) != 0) continue;
        Fd dev(sysfs::open_dir_at(portfd, glue.c_str()));
        if (!dev.ok()) continue;
        sysfs::DirList names;
        rc = sysfs::list_dir_at(dev.get(), "expander-", names);
        if (rc == -ENOMEM) return rc;
        // `rc` in the condition skips the names of a folder that couldn't be listed.
        for (std::size_t j = 0; rc == 0 && j < names.count(); ++j) {
            sysfs::Path file;
            struct stat st {};
            // Only the existence of the address file is checked; it isn't opened here.
            if (file.format("%s/sas_address", names.name(j)) != 0 ||
                ::fstatat(dev.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            sysfs::Path match;
            if (match.format("%s/%s", glue.c_str(), file.c_str()) != 0) continue;
            if (!append_text(buf, used, cap, match.c_str())) return -ENOMEM;
            ++count;
        }
    }
    return 0;
}

}  // namespace

// The paths lie one behind the other, each with its NUL, so a caller steps on by the length plus
// one, `count` times. They are relative to the port's folder.
int ReadCache::host_port_expanders(int hostNo, const char *port, const char **paths, std::size_t *count) noexcept {
    if (port == nullptr || paths == nullptr || count == nullptr) return -EINVAL;
    HostEntry *h = host(hostNo);
    if (h == nullptr) return -ENOMEM;
    if (!h->dir.ok()) return h->openRc;
    for (const PortEntry *p = h->ports; p != nullptr; p = p->next) {
        if (strcmp(p->name, port) != 0) continue;
        *paths = p->paths;
        *count = p->count;
        return p->rc;
    }
    char *buf = nullptr;
    std::size_t used = 0;
    std::size_t cap = 0;
    std::size_t found = 0;
    int rc = 0;
    {
        const int fd = sysfs::open_dir_at(h->dir.get(), port);
        Fd dir(fd);
        rc = fd < 0 ? fd : list_port_expanders(dir.get(), buf, used, cap, found);
    }
    // Takes over the block, which may be partly filled or null, so each return below frees it.
    Malloced<char> listed(buf);
    const std::size_t nameLen = strlen(port);
    // `used` already counts the NUL of each path, and name[1] covers that of the name. Failures
    // other than a lack of memory are stored with their code.
    auto *entry = rc == -ENOMEM ? nullptr : static_cast<PortEntry *>(mem::alloc(sizeof(PortEntry) + nameLen + used));
    if (entry == nullptr) {
        note_out_of_memory();
        return -ENOMEM;
    }
    memcpy(entry->name, port, nameLen + 1);
    entry->paths = entry->name + nameLen + 1;
    if (used > 0) memcpy(entry->paths, listed.get(), used);
    entry->rc = rc;
    entry->count = found;
    // New entries go to the front; those handed out before stay where they are.
    entry->next = h->ports;
    h->ports = entry;
    *paths = entry->paths;
    *count = entry->count;
    return rc;
}

int ReadCache::file_exists(const char *kpath) noexcept { return asked(kpath, false); }

int ReadCache::process_alive(const char *kpath) noexcept { return asked(kpath, true); }

}  // namespace talv::discovery
