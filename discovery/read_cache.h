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
#include "sysfs.h"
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

    // A disk that /sys/block shows directly below a device folder: its link leads to
    // OWNER/PORT/END_DEVICE/TARGET/SCSI/block/NAME, with the names of the pattern
    // "port-*/end_device-*/target*/*" below the owner ("expander-6:0", "host6").
    struct BlockDisk {
        const char *owner;
        const char *port;       // "port-6:0:0"
        const char *endDevice;  // "end_device-6:0:0"
        const char *target;     // "target6:0:1"
        const char *scsi;       // "6:0:1:0"
        const char *name;       // "sas10", "nSas10"
    };

    // The disks directly below the device folder named `owner`, in the order the pattern
    // ".../port-*/end_device-*/target*/*/block:*" gives them (each folder name by strcoll), from
    // /sys/block: listed once per call, each entry's link read once (a readlink, resolved by
    // name). 1 with the disks (owned by the cache, none at all included); 0 where /sys/block cannot
    // answer for `owner`, so that the caller walks its folder: /sys/block cannot be listed, an
    // entry is no link or its link cannot be read, or leads elsewhere than into /sys/devices by
    // a plain relative path, or a SCSI device of `owner` shows two disks; -ENOMEM (noted).
    int block_disks(const char *owner, const BlockDisk **disks, std::size_t *count) noexcept;

    // The device folder of host adapter `hostNo` (/sys/class/sas_host/hostH/device), opened once
    // per call: a descriptor the cache owns, or the open's negative errno (answered again).
    int host_folder(int hostNo) noexcept;
    // Its entries whose names begin with "phy-" (in name order), listed once: 0 with the list
    // (owned by the cache), or a negative errno (-ENOMEM noted).
    int host_phys(int hostNo, const sysfs::DirList **phys) noexcept;
    // What the pattern "expander-*/sas_device/expander-*/sas_address" matches below the port folder
    // `port` of that host's folder, listed once per port: 0 with `count` paths relative to the
    // port folder, one after the other, each ended by a NUL; or a negative errno (-ENOMEM noted).
    int host_port_expanders(int hostNo, const char *port, const char **paths, std::size_t *count) noexcept;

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
    struct HostEntry;
    struct PortEntry;

    LineEntry *find_line(const char *kpath, std::size_t hash) const noexcept;
    bool grow_lines() noexcept;
    int list_expanders() noexcept;
    int asked(const char *kpath, bool process) noexcept;
    int index_block() noexcept;
    int add_block_disk(const char *target) noexcept;
    HostEntry *host(int hostNo) noexcept;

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

    BlockDisk *disks_ = nullptr;  // by owner, then in the pattern's order
    std::size_t diskCount_ = 0;
    bool blockIndexed_ = false;
    bool blockAnswers_ = false;  // every entry of /sys/block was read

    HostEntry **hosts_ = nullptr;
    std::size_t hostCount_ = 0;
    std::size_t hostCap_ = 0;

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
// The entry of the disk `d` in its SCSI device folder as the pattern ".../block:*" names it, and
// where that pattern cannot (a current kernel keeps no such link) the disk's folder "block/NAME",
// as sysfs::scsi_device_disks_at decides: `rel` is "PORT/END_DEVICE/TARGET/SCSI/ENTRY" below the
// owner's folder `dirfd`, checked to be there (a status, not an open). False when neither is.
bool block_disk_entry(int dirfd, const ReadCache::BlockDisk &d, sysfs::Path &rel);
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
