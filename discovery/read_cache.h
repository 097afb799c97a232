// read_cache.h - the per-call read cache: what one call of discovery or ordering reads once, passed
// down its steps.
//
// A call that builds or orders a list (TALVEnclosureListEnum, TALVEnclosureEnumByValidLink, the
// fills and sort functions) keeps one ReadCache for its length and answers every repeated read
// from it: first lines of files by path, the expanders the kernel shows by SAS address, SMP phy
// tables by address, the platform's capability answers. Nothing outlives the call. Memory comes
// from the allocator; when it runs out the cache notes it (and records the out-of-memory error),
// and the call that owns the cache fails.
//
// Every step takes the cache of its call as a pointer that is never null: an exported function
// called on its own keeps a cache of its own on the stack for the length of the call.
#pragma once

#include <stdint.h>

#include <cstddef>

#include "guards.h"
#include "talvdiskmap.h"
#include "talvsas.h"
#include "unit.h"

namespace talv::discovery {

class ReadCache {
public:
    ReadCache() noexcept = default;
    ~ReadCache();
    ReadCache(const ReadCache &) = delete;
    ReadCache &operator=(const ReadCache &) = delete;

    // The first line of a file, its newline included, as sysfs::read_line_alloc reads it: 0 with
    // the text and its length (valid as long as the cache), or the read's negative errno. Read
    // once per path; -ENOMEM when memory ran out (noted).
    int line(const char *kpath, const char **text, std::size_t *len) noexcept;

    // The kernel name ("expander-H:E") of the expander with that SAS address: the first name in
    // name order under /sys/class/sas_device/ whose sas_address reads as that number (files that
    // cannot be read are passed over). 0 with the name (cut to 63 characters and to `size`), -1
    // when there is none. The folder is listed once.
    int expander_by_address(uint64_t address, char *name, std::size_t size) noexcept;

    // The phy table of the expander with that address, asked of TALVSMPExpanderPhyEnum once: its
    // result, with the table (owned by the cache) in `phys`. A failure answered again restores
    // the platform error state the failed call left.
    int smp_phys(uint64_t address, const TALV_SMP_PHY **phys) noexcept;

    // TLIBCSupportMultipath(), TLIBCFileExist(kpath) and TLIBCIsProcAlive(kpath), each asked once.
    int support_multipath() noexcept;
    int file_exists(const char *kpath) noexcept;
    int process_alive(const char *kpath) noexcept;

    bool out_of_memory() const noexcept { return oom_; }
    // Notes that memory ran out and records the out-of-memory error.
    void note_out_of_memory() noexcept;
    // The re-check of a call that owns the cache, before it answers: true when memory ran out in
    // its reads or `seen` elsewhere, the out-of-memory error then recorded again (at unit:line,
    // see TALV_READ_CACHE_RAN_OUT) as the last error of the call, which fails.
    bool ran_out(bool seen, const char *unit, int line) const noexcept;

private:
    struct LineEntry;
    struct ExpanderEntry;
    struct SmpEntry;
    struct ExistEntry;

    LineEntry *find_line(const char *kpath, std::size_t hash) const noexcept;
    bool grow_lines() noexcept;
    int list_expanders() noexcept;
    int asked(const char *kpath, bool process) noexcept;

    LineEntry **lines_ = nullptr;  // open addressing, capacity a power of two
    std::size_t lineCap_ = 0;
    std::size_t lineCount_ = 0;

    ExpanderEntry *expanders_ = nullptr;  // in name order
    std::size_t expanderCount_ = 0;
    bool expandersListed_ = false;

    SmpEntry *smp_ = nullptr;
    std::size_t smpCount_ = 0;
    std::size_t smpCap_ = 0;

    ExistEntry *exists_ = nullptr;
    std::size_t existCount_ = 0;
    std::size_t existCap_ = 0;

    int multipath_ = -1;  // unknown until asked
    bool oom_ = false;
};

// ---- The steps of discovery and ordering, with the read cache of the call that runs them (never
// null). Each answers as the exported function named beside it, logs what it logs, and reads
// through the cache.

int file_content(ReadCache *e, const char *path, char *buf, int size);  // TALVEnclosureFileContentGet
int sas_address(ReadCache *e, const char *path, uint64_t *out);         // TALVEnclosureSASAddressGet
// The same reader for the file `rel` below the folder `dirfd`, `path` naming it in log lines.
int sas_address_at(int dirfd, const char *rel, const char *path, uint64_t *out);
int hw_version(ReadCache *e, char *buf, int size);                                     // TALVEnclosureHWVersionGet
int expander_model(ReadCache *e, const char *name, char *buf, int size);               // TALVEnclosureExpanderModelGet
int master_expander_id(ReadCache *e, const char *name);                                // TALVMasterExpanderModelIdGet
int slave_expander_id(ReadCache *e, const char *name);                                 // TALVSlaveExpanderModelIdGet
int any_expander_id(ReadCache *e, const char *name);                                   // TALVAlExpanderModelIdGet
int expander_info(ReadCache *e, const char *name, EXPANDER_INFO *node, int isMaster);  // ...ExpanderInfoGet
int host_board_name(ReadCache *e, const char *host, char *buf, int size);              // ...HostControllerModelGet
int host_controller_id(ReadCache *e, const char *host);                                // ...HostControllerModelIdGet
int pseudo_enclosure(ReadCache *e, ENCLOSURE_INFO **out);                              // TALVEnclosurePseudoEncInfoGet
int hba_fill(ReadCache *e, ENCLOSURE_LIST *list, int *notReady);                       // ...tHBADiskAndPortInfoFill
int expander_fill(ReadCache *e, ENCLOSURE_LIST *list, int *notReady);  // ...tExpanderDiskAndPortInfoFill
int multipath_merge(ReadCache *e, ENCLOSURE_LIST **list);              // ...MultipathEnclosureMerge
int multipath_primary_check(ReadCache *e, const ENCLOSURE_INFO *rec);  // ...MultipathPrimaryCheck
int list_enum(ReadCache *e, ENCLOSURE_LIST **out);                     // TALVEnclosureListEnum

}  // namespace talv::discovery

// ReadCache::ran_out with the unit and line of the call site, where the error is recorded.
//     if (TALV_READ_CACHE_RAN_OUT(*e, watch.seen())) return -1;
#define TALV_READ_CACHE_RAN_OUT(cache, seen) (cache).ran_out((seen), TALV_UNIT, __LINE__)
