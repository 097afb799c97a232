// Disks, cache disks and wide ports of every record, read from its expanders' phy tables.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "catalogue/port_types.h"
#include "catalogue/slot_codes.h"
#include "discovery/read_cache.h"
#include "errors.h"
#include "guards.h"
#include "oom_watch.h"
#include "sysfs.h"
#include "talvcore.h"
#include "talvdiskmap.h"
#include "talvsas.h"

namespace {

using talv::PhyTable;
using talv::discovery::ReadCache;
using talv::mem::OomWatch;

// Far side of a phy cabled to a host adapter. 0, or -1 (logged; the port keeps what it had).
int remote_host(ReadCache *e, WIDE_PORT_INFO &port, const EXPANDER_INFO *exp, const TALV_SMP_PHY *phy,
                OomWatch &watch) {
    int hostNo = 0;
    if (sscanf(exp->name, "expander-%d:", &hostNo) != 1) {
        TALV_ERR("%s:%d failed to parse host id from expander name %s", exp->name);
        return -1;
    }
    char host[32];
    snprintf(host, sizeof host, "host%d", hostNo);
    int hbaId = watch([&] { return talv::discovery::host_controller_id(e, host); });
    if (hbaId == 0) {
        port.targetPhyUsage = 0;
        port.targetPortType = talv::catalogue::kPortDownstream;
        port.targetUnique = phy->attachedSasAddress;
        return 0;
    }
    int p = watch([&] { return TALVEnclosureHostControllerPhyMapping(hbaId, phy->attachedPhyId); });
    if (port.targetUnique != 0 && port.targetUnique != phy->attachedSasAddress) {
        // Adapters may report each phy's own address (theirs plus the phy number): a later phy whose
        // address lies within the adapter's phys of the first is the same adapter, which the first
        // phy has already recorded.
        talv::HostSpec spec;
        const uint64_t a = phy->attachedSasAddress;
        const uint64_t t = port.targetUnique;
        const uint64_t distance = a > t ? a - t : t - a;
        if (watch([&] { return TALVEnclosureHostControllerSpecGet(hbaId, spec.out()); }) == 0 && spec &&
            distance < static_cast<uint64_t>(spec->phyCount) && p >= 1 && p <= 4 && p == port.targetPhyUsage) {
            return 0;
        }
        TALV_ERR("%s:%d bind-4 linkage is illegal.[0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (p < 1 || p > 4) {
        TALV_ERR("%s:%d Illegal targetPhyUsage %d, not remote wide port", p);
        return -1;
    }
    port.targetPhyUsage = p;
    port.targetPortType = talv::catalogue::kPortDownstream;
    port.targetUnique = phy->attachedSasAddress;
    return 0;
}

// Kernel name of the expander with that SAS address ("expander-H:E" into a 64-byte buffer). 0, or -1.
// The read cache lists the expanders once and answers from memory.
int expander_name_by_address(ReadCache *e, uint64_t address, char *name, size_t size) {
    return e->expander_by_address(address, name, size);
}

// Far side of a phy cabled to another expander. 0, or -1 (logged; the port keeps what it had).
int remote_expander(ReadCache *e, WIDE_PORT_INFO &port, const TALV_SMP_PHY *phy, OomWatch &watch) {
    TALV_BAD_PARAM_IF(phy->attachedSasAddress == 0, -1);
    char farName[64] = {};
    if (expander_name_by_address(e, phy->attachedSasAddress, farName, sizeof farName) != 0) return -1;
    int farId = watch([&] { return talv::discovery::any_expander_id(e, farName); });
    if (farId == 0) return -1;
    int p = watch([&] { return TALVEnclosureExpanderPhyMapping(farId, phy->attachedPhyId); });
    if (port.targetUnique != 0 && port.targetUnique != phy->attachedSasAddress) {
        TALV_ERR("%s:%d bind-4 linkage is illegal.[0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (p < 1 || p > 4) {
        TALV_ERR("%s:%d Illegal targetPhyUsage %d, not remote wide port", p);
        return -1;
    }
    talv::ExpanderSpec farSpec;
    if (watch([&] { return TALVEnclosureExpanderSpecGet(farId, farSpec.out()); }) != 0 || !farSpec) {
        TALV_ERR("%s:%d Failed to get model spec of %d", farId);
        return -1;
    }
    port.targetPhyUsage = p;
    port.targetPortType = p <= farSpec->widePortNumber ? farSpec->encPortType[p - 1] : 0;
    port.targetUnique = phy->attachedSasAddress;
    return 0;
}

// Wide ports of the record as one expander's phys show them. -1 when the table or the expander's
// own row is missing; problems with single phys only set notReady.
int EnclosurePortStatusGet(ReadCache *e, ENCLOSURE_INFO *rec, const EXPANDER_INFO *exp, const TALV_SMP_PHY *phys,
                           int *pNotReady, OomWatch &watch) {
    TALV_BAD_PARAM_IF(phys == nullptr, -1);
    talv::ExpanderSpec spec;
    if (watch([&] { return TALVEnclosureExpanderSpecGet(exp->expanderId, spec.out()); }) != 0 || !spec) {
        TALV_ERR("%s:%d Failed to get model spec of %d", exp->expanderId);
        return -1;
    }
    for (const TALV_SMP_PHY *phy = phys; phy != nullptr; phy = phy->next) {
        int code = watch([&] { return TALVEnclosureExpanderPhyMapping(exp->expanderId, phy->phyId); });
        if (code < 1 || code > 4) continue;
        int w = code - 1;
        if (w >= rec->widePortNumber || rec->widePorts == nullptr) continue;
        WIDE_PORT_INFO &port = rec->widePorts[w];
        if (w < spec->widePortNumber) port.encPortType = spec->encPortType[w];
        if (phy->attachedDeviceType == 0) continue;
        if (phy->attachedDeviceType == 1) {
            if (remote_host(e, port, exp, phy, watch) != 0) {
                TALV_ERR("%s:%d Failed to get remote HBA's phy spec.");
                *pNotReady = 1;
            }
        } else if (remote_expander(e, port, phy, watch) != 0) {
            TALV_ERR("%s:%d Failed to get remote expander's phy spec.");
            *pNotReady = 1;
        }
    }
    return 0;
}

// Puts the disk into entry `idx` of `ids` (`max` entries); false when there is no such entry.
bool place_in(int *ids, int max, int idx, int diskId) {
    if (idx >= max || ids == nullptr) return false;
    ids[idx] = diskId;
    return true;
}

// Puts a disk in the slot or cache slot its phy's code names.
void place_disk(ENCLOSURE_INFO *rec, int code, int diskId) {
    const auto unique = static_cast<unsigned long long>(rec->unique);
    if (talv::catalogue::is_disk_slot_code(code)) {
        const int idx = talv::catalogue::disk_index_of_code(code);
        if (!place_in(rec->diskIds, rec->diskMax, idx, diskId))
            TALV_ERR(
                "%s:%d diskIdx:%d of diskId:%d exceeds diskMax:%d in enclosure %llx, please check enclosure "
                "hw spec, model:%s",
                idx, diskId, rec->diskMax, unique, rec->model);
    } else if (talv::catalogue::is_cache_slot_code(code)) {
        const int idx = talv::catalogue::cache_index_of_code(code);
        if (!place_in(rec->cacheIds, rec->cacheMax, idx, diskId))
            TALV_ERR(
                "%s:%d diskIdx:%d of diskId:%d exceeds cacheMax:%d in enclosure %llx, please check "
                "enclosure hw spec, model:%s",
                idx, diskId, rec->cacheMax, unique, rec->model);
    }
}

// The slot code of the disk whose SAS address is read from `path` (`rel` below `dirfd` when the
// folder is open, else the path itself), as TALVEnclosureDiskIdxGetByPath finds it. 0, or -1.
int disk_slot_code(int dirfd, const char *rel, const char *path, const TALV_SMP_PHY *phys, int *pCode, int expanderId) {
    uint64_t address = 0;
    int rc = dirfd >= 0 ? talv::discovery::sas_address_at(dirfd, rel, path, &address)
                        : TALVEnclosureSASAddressGet(path, &address);
    if (rc != 0) {
        TALV_ERR("%s:%d TALVEnclosureSASAddressGet() failed. DiskAddressPath:%s [0x%04X %s:%d]", path,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }
    for (const TALV_SMP_PHY *phy = phys; phy != nullptr; phy = phy->next) {
        if (phy->attachedDeviceType == 1 && phy->attachedSasAddress == address) {
            *pCode = TALVEnclosureExpanderPhyMapping(expanderId, phy->phyId);
            return 0;
        }
    }
    return -1;
}

// One disk found below an expander: `match` is its "block:" entry as the pattern names it.
void fill_disk(ENCLOSURE_INFO *rec, const EXPANDER_INFO *exp, const TALV_SMP_PHY *phys, const char *match, int dirfd,
               const char *rel, OomWatch &watch) {
    int diskId = 0;
    int code = 0;
    if (watch([&] { return TALVEnclosureDiskIdGetByPath(match, &diskId); }) != 0) return;
    if (phys == nullptr) return;
    talv::sysfs::Path path;
    talv::sysfs::Path below;
    if (path.format("%s/device/sas_address", match) != 0 || below.format("%s/device/sas_address", rel) != 0) return;
    if (watch([&] { return disk_slot_code(dirfd, below.c_str(), path.c_str(), phys, &code, exp->expanderId); }) != 0)
        return;
    place_disk(rec, code, diskId);
}

// Disks and cache disks right below one expander, the matches of the pattern
// ".../device/port-*/end_device-*/target*/*/block:*": the disks /sys/block shows below the
// expander's folder, or where it cannot tell, the disks of the SCSI devices along
// "port-*/end_device-*/target*/*" walked below it. The expander's folder is opened once and each
// disk's address read relative to it. 0, or -1 on a failed directory scan.
int EnclosureDiskStatusGet(ReadCache *e, ENCLOSURE_INFO *rec, const EXPANDER_INFO *exp, const TALV_SMP_PHY *phys,
                           OomWatch &watch) {
    talv::sysfs::Path device;
    talv::sysfs::Path pattern;
    if (device.format("%s/%s/device", talv::sysfs::kSasExpanderClass, exp->name) != 0 ||
        pattern.format("%s/port-*/end_device-*/target*/*/block:*", device.c_str()) != 0) {
        TALV_ERR("%s:%d error in glob function error:%d path:%s", GLOB_ABORTED, pattern.c_str());
        return -1;
    }
    const ReadCache::BlockDisk *disks = nullptr;
    size_t count = 0;
    int rc = e->block_disks(exp->name, &disks, &count);
    if (rc == 1 && count == 0) return 0;  // no disk below it: the pattern matches nothing
    if (rc < 0) {
        TALV_ERR("%s:%d error in glob function error:%d path:%s", GLOB_NOSPACE, pattern.c_str());
        return -1;
    }
    talv::Fd dir(talv::sysfs::open_dir(device.c_str()));
    if (!dir.ok()) return 0;  // nothing below it, as the pattern would match nothing
    if (rc == 1) {
        for (size_t i = 0; i < count; ++i) {
            talv::sysfs::Path rel;
            talv::sysfs::Path match;
            if (!talv::discovery::block_disk_entry(dir.get(), disks[i], rel) ||
                match.format("%s/%s", device.c_str(), rel.c_str()) != 0) {
                continue;
            }
            fill_disk(rec, exp, phys, match.c_str(), dir.get(), rel.c_str(), watch);
        }
        return 0;
    }
    rc = talv::sysfs::walk_port_disks(dir.get(), [&](int scsi, const char *entry, const char *rel) {
        talv::sysfs::Path match;
        if (match.format("%s/%s", device.c_str(), rel) == 0)
            fill_disk(rec, exp, phys, match.c_str(), scsi, entry, watch);
        return 0;
    });
    if (rc == -ENOMEM) e->note_out_of_memory();
    if (rc != 0) {
        TALV_ERR("%s:%d error in glob function error:%d path:%s", rc == -ENOMEM ? GLOB_NOSPACE : GLOB_ABORTED,
                 pattern.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureDiskIdxGetByPath(const char *szDiskPath, const struct _TALV_SMP_PHY *pPhys,
                                                         int *pCode, int expanderId) {
    if (szDiskPath == nullptr || pPhys == nullptr || pCode == nullptr) return -1;
    talv::sysfs::Path path;
    if (path.format("%s/device/sas_address", szDiskPath) != 0) return -1;
    return disk_slot_code(-1, nullptr, path.c_str(), pPhys, pCode, expanderId);
}

extern "C" TALVSAS_API int TALVEnclosuretExpanderDiskAndPortInfoFill(ENCLOSURE_LIST *pEncList, int *pNotReady) {
    talv::discovery::ReadCache cache;
    return talv::discovery::expander_fill(&cache, pEncList, pNotReady);
}

int talv::discovery::expander_fill(ReadCache *e, ENCLOSURE_LIST *pEncList, int *pNotReady) {
    TALV_BAD_PARAM_IF(pEncList == nullptr || pNotReady == nullptr, -1);
    OomWatch watch;
    for (ENCLOSURE_LIST *n = pEncList; n != nullptr; n = n->next) {
        ENCLOSURE_INFO *rec = n->info;
        if (rec == nullptr) continue;
        for (const EXPANDER_INFO *exp = rec->expanderInfoList; exp != nullptr; exp = exp->next) {
            const TALV_SMP_PHY *phys = nullptr;
            if (watch([&] { return e->smp_phys(exp->sasAddress, &phys); }) < 0) {
                TALV_ERR("%s:%d TALVSMPExpanderPhyEnum() failed. ExpanderAddress:%llx[0x%04X %s:%d]",
                         static_cast<unsigned long long>(exp->sasAddress), TALV_ERR_TAIL_ARGS);
                *pNotReady = 1;
                continue;
            }
            if (EnclosurePortStatusGet(e, rec, exp, phys, pNotReady, watch) != 0) {
                TALV_ERR("%s:%d EnclosurePortStatusGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
                *pNotReady = 1;
                continue;
            }
            if (EnclosureDiskStatusGet(e, rec, exp, phys, watch) != 0) {
                TALV_ERR("%s:%d EnclosureDiskStatusGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
                *pNotReady = 1;
            }
        }
    }
    // What an allocation failure left out is not a status to retry later: the fill failed.
    if (TALV_READ_CACHE_RAN_OUT(*e, watch.seen())) return -1;
    return 0;
}
