// Disks and wide ports of host adapters, and the head unit's pseudo enclosure built from them.
#include <errno.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "alloc.h"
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

using talv::HostSpec;
using talv::PhyTable;
using talv::SzList;
using talv::discovery::ReadCache;
using talv::mem::OomWatch;

// The number behind the last ':' of a text; false without one.
bool number_after_last_colon(const char *text, int *out) {
    // For phy-0:5 this gives 5, and for phy-0:1:7 it gives 7. A text with no digits behind the
    // colon is refused because end has not moved, and the range is checked on the long before it
    // is cast to int.
    const char *colon = strrchr(text, ':');
    if (colon == nullptr) return false;
    char *end = nullptr;
    long v = strtol(colon + 1, &end, 10);
    if (end == colon + 1 || v < 0 || v > 1000000) return false;
    *out = static_cast<int>(v);
    return true;
}

// The first phy of the port `port` below the host's folder `hostfd` (where /sys/block shows the
// disk's port), or of the disk's port reached through /sys/block, as the pattern
// "/sys/block/sasN/device/../../../phy-*" gives it: the phy's name or path in `first`. False when
// there is none (logged).
bool disk_port_phy(ReadCache *e, int diskId, int hostfd, const char *port, talv::sysfs::Path &first) {
    talv::sysfs::Path phyPattern;
    talv::Glob phys;
    bool found = false;
    if (port != nullptr) {
        phyPattern.format("%s/sas%d/device/../../../phy-*", talv::sysfs::kBlockClass, diskId);
        talv::Fd dir(talv::sysfs::open_dir_at(hostfd, port));
        talv::sysfs::DirList names;
        const int rc = dir.ok() ? talv::sysfs::list_dir_at(dir.get(), "phy-", names) : 0;
        if (rc == -ENOMEM) {
            e->note_out_of_memory();
            return false;
        }
        found = names.count() > 0 && first.format("%s", names.name(0)) == 0;
    } else {
        found = talv::sysfs::glob_of(phys, phyPattern, "%s/sas%d/device/../../../phy-*", talv::sysfs::kBlockClass,
                                     diskId) == 0 &&
                phys.count() > 0 && first.format("%s", phys[0]) == 0;
    }
    if (!found) TALV_ERR("%s:%d failed to use glob to find disk path:%s", phyPattern.c_str());
    return found;
}

// Places one disk wired straight to an adapter's phy: `match` is the disk's entry in its SCSI
// device folder, as the pattern of the adapter's disks names it; `disk`, when /sys/block showed
// it, where it hangs below the adapter's folder `hostfd`.
void HostDiskGet(ReadCache *e, ENCLOSURE_INFO *rec, int hbaId, const char *match, int hostfd,
                 const ReadCache::BlockDisk *disk, OomWatch &watch) {
    int diskId = 0;
    if (watch([&] { return TALVEnclosureDiskIdGetByPath(match, &diskId); }) != 0) return;

    // The disk's port is known from its place when the number names this very disk.
    char own[32];
    snprintf(own, sizeof own, "sas%d", diskId);
    const bool known = disk != nullptr && strcmp(disk->name, own) == 0;
    talv::sysfs::Path first;
    if (!disk_port_phy(e, diskId, hostfd, known ? disk->port : nullptr, first)) return;
    int phy = 0;
    if (!number_after_last_colon(first.c_str(), &phy)) return;

    int code = watch([&] { return TALVEnclosureHostControllerPhyMapping(hbaId, phy); });
    if (talv::catalogue::is_disk_slot_code(code)) {
        int idx = talv::catalogue::disk_index_of_code(code);
        if (idx < rec->diskMax && rec->diskIds != nullptr) {
            rec->diskIds[idx] = diskId;
        } else {
            TALV_ERR("%s:%d DiskIdx out of range: diskIdx:%d of diskId:%d diskMax:%d in host %llx, model:%s", idx,
                     diskId, rec->diskMax, static_cast<unsigned long long>(rec->unique), rec->model);
        }
    } else {
        TALV_ERR("%s:%d Unknown DiskIdx: diskIdx:%d of diskId:%d diskMax:%d in host %llx, model:%s", code, diskId,
                 rec->diskMax, static_cast<unsigned long long>(rec->unique), rec->model);
    }
}

// Places the disks wired straight to one adapter's phys, the matches of the pattern
// ".../device/port-*/end_device-*/target*/*/block:*": the disks /sys/block shows below the
// adapter's folder, or where it cannot tell, the disks of the SCSI devices along
// "port-*/end_device-*/target*/*" walked below it. The folder is the one the call keeps open.
int HostDiskStatusGet(ReadCache *e, ENCLOSURE_INFO *rec, int hostNo, int hbaId, OomWatch &watch) {
    TALV_BAD_PARAM_IF(rec == nullptr, -1);
    talv::sysfs::Path device;
    talv::sysfs::Path pattern;
    char owner[32];
    snprintf(owner, sizeof owner, "host%d", hostNo);
    if (device.format("%s/host%d/device", talv::sysfs::kSasHostClass, hostNo) != 0 ||
        pattern.format("%s/port-*/end_device-*/target*/*/block:*", device.c_str()) != 0) {
        TALV_ERR("%s:%d error in glob function error:%d path:%s", GLOB_ABORTED, pattern.c_str());
        return -1;
    }
    const ReadCache::BlockDisk *disks = nullptr;
    size_t count = 0;
    int rc = e->block_disks(owner, &disks, &count);
    if (rc == 1 && count == 0) return 0;  // no disk on it: the pattern matches nothing
    const int dir = rc < 0 ? rc : e->host_folder(hostNo);
    if (dir == -ENOMEM) {
        TALV_ERR("%s:%d error in glob function error:%d path:%s", GLOB_NOSPACE, pattern.c_str());
        return -1;
    }
    if (dir < 0) return 0;  // nothing below it, as the pattern would match nothing
    if (rc == 1) {
        for (size_t i = 0; i < count; ++i) {
            talv::sysfs::Path rel;
            talv::sysfs::Path match;
            if (!talv::discovery::block_disk_entry(dir, disks[i], rel) ||
                match.format("%s/%s", device.c_str(), rel.c_str()) != 0) {
                continue;
            }
            HostDiskGet(e, rec, hbaId, match.c_str(), dir, &disks[i], watch);
        }
        return 0;
    }
    rc = talv::sysfs::walk_port_disks(dir, [&](int, const char *, const char *rel) {
        talv::sysfs::Path match;
        if (match.format("%s/%s", device.c_str(), rel) == 0)
            HostDiskGet(e, rec, hbaId, match.c_str(), -1, nullptr, watch);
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

// The first match of "/sys/class/sas_host/hostH/device/phy-*:P/port/expander-*/sas_device/
// expander-*/sas_address" in the order glob gives its matches (whole paths by strcoll), in
// `match`: read from the adapter's folder as the call keeps it, its phy entries listed once and
// the expanders below each port folder listed once, whichever phys lead to it. 0, GLOB_NOMATCH,
// GLOB_NOSPACE (memory ran out, noted) or GLOB_ABORTED (a path that does not fit).
int first_phy_expander(ReadCache *e, int hostNo, int phy, talv::sysfs::Path &match) {
    const talv::sysfs::DirList *names = nullptr;
    int rc = e->host_phys(hostNo, &names);
    if (rc == -ENOMEM) return GLOB_NOSPACE;
    if (rc != 0) return GLOB_NOMATCH;  // no folder to match in
    const int hostfd = e->host_folder(hostNo);
    char phyPattern[32];
    snprintf(phyPattern, sizeof phyPattern, "phy-*:%d", phy);
    talv::sysfs::Path best;
    for (size_t i = 0; i < names->count(); ++i) {
        const char *name = names->name(i);
        if (fnmatch(phyPattern, name, FNM_PERIOD) != 0) continue;
        // The phy's port link leads to a port folder of the adapter ("../port-6:0"): the phys of
        // one wide port share what lies below it. Any other link is followed as it stands.
        talv::sysfs::Path link;
        talv::sysfs::Path port;
        char target[NAME_MAX + 4];
        ssize_t n = -1;
        if (link.format("%s/port", name) != 0) return GLOB_ABORTED;
        if (names->type(i) == DT_DIR) n = ::readlinkat(hostfd, link.c_str(), target, sizeof target - 1);
        if (n > 3 && static_cast<size_t>(n) < sizeof target - 1) {
            target[n] = '\0';
            if (strncmp(target, "../", 3) == 0 && talv::sysfs::name_is_safe(target + 3)) port.format("%s", target + 3);
        }
        if (port.c_str()[0] == '\0') port.format("%s", link.c_str());
        const char *paths = nullptr;
        size_t count = 0;
        rc = e->host_port_expanders(hostNo, port.c_str(), &paths, &count);
        if (rc == -ENOMEM) return GLOB_NOSPACE;
        for (size_t k = 0; k < count; ++k, paths += strlen(paths) + 1) {
            talv::sysfs::Path candidate;
            if (candidate.format("%s/host%d/device/%s/%s", talv::sysfs::kSasHostClass, hostNo, link.c_str(), paths) !=
                0) {
                return GLOB_ABORTED;
            }
            if (best.c_str()[0] == '\0' || strcoll(candidate.c_str(), best.c_str()) < 0)
                best.format("%s", candidate.c_str());
        }
    }
    if (best.c_str()[0] == '\0') return GLOB_NOMATCH;
    match.format("%s", best.c_str());
    return 0;
}

// Far end of one adapter phy: 0 an expander is attached (address, name and far code given), 1 nothing
// is attached, or a negative errno (logged): -EINVAL for a missing argument or an address file that
// does not hold one address, -ENOMEM, -EIO for a folder or phy table that cannot be read.
int HostPhyRemoteAddrGet(ReadCache *e, int hostNo, int phy, uint64_t *pAddress, int *pCode, char *szName,
                         uint64_t hbaAddress, OomWatch &watch) {
    TALV_BAD_PARAM_IF(pAddress == nullptr, -EINVAL);
    talv::sysfs::Path pattern;
    talv::sysfs::Path found;
    int rc = pattern.format("%s/host%d/device/phy-*:%d/port/expander-*/sas_device/expander-*/sas_address",
                            talv::sysfs::kSasHostClass, hostNo, phy);
    if (rc == 0) rc = first_phy_expander(e, hostNo, phy, found);
    if (rc == GLOB_NOMATCH) return 1;
    if (rc != 0) {
        TALV_ERR("%s:%d error in glob function error:%d path:%s", rc, pattern.c_str());
        return rc == GLOB_NOSPACE ? -ENOMEM : -EIO;
    }
    const char *match = found.c_str();
    const char *start = strstr(match, "expander");
    const char *slash = start != nullptr ? strchr(start, '/') : nullptr;
    if (slash != nullptr) {
        // The address file of the expander the match names, read once for the whole call: the
        // same file as the match, reached through the expander's class entry.
        talv::sysfs::Path classPath;
        const char *text = nullptr;
        size_t len = 0;
        rc = classPath.format("%s/%.*s/sas_address", talv::sysfs::kSasDeviceClass, static_cast<int>(slash - start),
                              start);
        if (rc == 0) rc = e->line(classPath.c_str(), &text, &len);
        if (rc == -ENOMEM) return rc;
        if (rc == 0) rc = talv::sysfs::u64_hex_of_line(text, len, pAddress);
    } else {
        rc = talv::sysfs::read_u64_hex(match, pAddress);
    }
    if (rc == 0 && *pAddress == 0) rc = -EINVAL;  // no SAS device has address 0
    if (rc == -EINVAL || rc == -ERANGE) {
        TALV_ERR("%s:%d Fail to read file: %s", match);
        return -EINVAL;
    }
    if (rc != 0) {
        TALV_ERR("%s:%d Fail to fopen path: %s", match);
        return rc < 0 ? rc : -EIO;
    }
    if (start == nullptr) {
        TALV_ERR("%s:%d szPtr is NULL when trying to strstr to get expander in %s", match);
        return -EINVAL;
    }
    if (slash == nullptr) {
        TALV_ERR("%s:%d szPtr is NULL when trying to strchr in %s", match);
        return -EINVAL;
    }
    char name[64] = {};
    snprintf(name, sizeof name, "%.*s", static_cast<int>(slash - start), start);

    const TALV_SMP_PHY *table = nullptr;
    if (szName == nullptr || pCode == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
    } else if (watch([&] { return e->smp_phys(*pAddress, &table); }) < 0) {
        TALV_ERR("%s:%d TALVSMPExpanderPhyEnum() failed.");
    } else {
        snprintf(szName, 64, "%s", name);
        if (table == nullptr) return 1;
        const uint64_t low = hbaAddress;
        const uint64_t high = hbaAddress + static_cast<uint64_t>(phy);
        const TALV_SMP_PHY *far = nullptr;
        for (const TALV_SMP_PHY *p = table; p != nullptr; p = p->next) {
            if (p->attachedPhyId == phy && p->attachedSasAddress >= low && p->attachedSasAddress <= high) {
                far = p;
                break;
            }
        }
        if (far == nullptr) return 1;
        const int farId = talv::discovery::any_expander_id(e, name);
        int code = watch([&] { return TALVEnclosureExpanderPhyMapping(farId, far->phyId); });
        if (code != -1) {
            *pCode = code;
            return 0;
        }
        TALV_ERR("%s:%d TALVEnclosureExpanderPhyMapping() failed.");
    }
    TALV_ERR("%s:%d Failed to get host phy remote usage");
    return watch.seen() ? -ENOMEM : -EIO;
}

// Fills the record's wide ports from one adapter's phys. 0, or -1 (the scan stops there).
// The wide ports of a record whose far end a phy found during one fill, one bit per port; a port
// beyond the mask follows the phy order alone.
using CabledPorts = uint64_t;
// Has to match the width of CabledPorts, because it guards the shift that forms a port's bit:
// shifting a 64-bit value by 64 or more is undefined.
constexpr int kCabledPortBits = 64;

int HostPortStatusGet(ReadCache *e, ENCLOSURE_INFO *rec, const HBA_INFO *hba, CabledPorts &cabled, OomWatch &watch) {
    TALV_BAD_PARAM_IF(rec == nullptr || hba == nullptr, -1);
    HostSpec spec;
    if (watch([&] { return TALVEnclosureHostControllerSpecGet(hba->hbaId, spec.out()); }) != 0 || !spec) {
        TALV_ERR("%s:%d Failed to get model spec: %d", hba->hbaId);
        return -1;
    }
    for (int i = 0; i < spec->phyCount; ++i) {
        int code = spec->phyUsage[i];
        if (code < 1 || code > 4) continue;
        int w = code - 1;
        if (w >= rec->widePortNumber || rec->widePorts == nullptr) continue;
        WIDE_PORT_INFO &port = rec->widePorts[w];
        port.encPortType = talv::catalogue::kPortDownstream;

        uint64_t address = 0;
        int farCode = 0;
        char name[64] = {};
        int r = HostPhyRemoteAddrGet(e, hba->hostId, i, &address, &farCode, name, hba->sasAddress, watch);
        if (r < 0) {
            TALV_ERR("%s:%d HostPhyRemoteAddrGet() failed");
            return -1;
        }
        const CabledPorts bit = w < kCabledPortBits ? CabledPorts{1} << w : 0;
        if (r > 0) {
            // The ports of a multipath head are shared by its adapters: an uncabled phy never
            // replaces the far end that another phy of the port found in this fill.
            if ((cabled & bit) != 0) continue;
            port.targetUnique = 0;
            port.targetPhyUsage = -1;
            port.targetPortType = talv::catalogue::kPortDownstream;
            continue;
        }
        int farId = talv::discovery::any_expander_id(e, name);
        talv::ExpanderSpec farSpec;
        if (watch([&] { return TALVEnclosureExpanderSpecGet(farId, farSpec.out()); }) != 0 || !farSpec) {
            TALV_ERR("%s:%d Failed to get model spec of %d", farId);
            return -1;
        }
        cabled |= bit;
        port.targetUnique = address;
        if (farCode >= 1 && farCode <= farSpec->widePortNumber && farCode <= 4) {
            port.targetPhyUsage = farCode;
            port.targetPortType = farSpec->encPortType[farCode - 1];
        } else {
            // Cabled to a far phy that belongs to no far wide port: the far side is known, its port is not.
            TALV_ERR("%s:%d Illegal targetPhyUsage %d, not remote wide port", farCode);
            port.targetPhyUsage = 0;
            port.targetPortType = 0;
        }
    }
    return 0;
}

// "host12" gives 12. Text behind the number is not looked at, and *out keeps its value when the
// result is false.
bool parse_host_number(const char *name, int *out) { return name != nullptr && sscanf(name, "host%d", out) == 1; }

}  // namespace

extern "C" TALVSAS_API int TALVEnclosuretHBADiskAndPortInfoFill(ENCLOSURE_LIST *pEncList, int *pNotReady) {
    talv::discovery::ReadCache cache;
    return talv::discovery::hba_fill(&cache, pEncList, pNotReady);
}

int talv::discovery::hba_fill(ReadCache *e, ENCLOSURE_LIST *pEncList, int *pNotReady) {
    if (pEncList == nullptr || pNotReady == nullptr) {
        TALV_ERR("%s:%d Bad Parameter");
        return -1;
    }
    OomWatch watch;
    for (ENCLOSURE_LIST *n = pEncList; n != nullptr; n = n->next) {
        ENCLOSURE_INFO *rec = n->info;
        if (rec == nullptr) continue;
        CabledPorts cabled = 0;
        for (HBA_INFO *hba = rec->HBAInfoList; hba != nullptr; hba = hba->next) {
            if (HostDiskStatusGet(e, rec, hba->hostId, hba->hbaId, watch) == -1) {
                TALV_ERR("%s:%d HostDiskStatusGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
                *pNotReady = 1;
                continue;
            }
            if (HostPortStatusGet(e, rec, hba, cabled, watch) == -1) {
                TALV_ERR("%s:%d HostPortStatusGet() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
                *pNotReady = 1;
            }
        }
    }
    // What an allocation failure left out is not a status to retry later: the fill failed.
    if (TALV_READ_CACHE_RAN_OUT(*e, watch.seen())) return -1;
    return 0;
}

extern "C" TALVSAS_API int TALVEnclosurePseudoEncInfoGet(ENCLOSURE_INFO **ppEnclosureInfo) {
    talv::discovery::ReadCache cache;
    return talv::discovery::pseudo_enclosure(&cache, ppEnclosureInfo);
}

int talv::discovery::pseudo_enclosure(ReadCache *e, ENCLOSURE_INFO **ppEnclosureInfo) {
    TALV_BAD_PARAM_IF(ppEnclosureInfo == nullptr, -1);
    SzList hosts(TLIBCSzListAlloc(512));
    if (!hosts) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (SASHostEnum(hosts.inout()) == -1) {
        TALV_ERR("%s:%d SASHostEnum() failed.");
        return -1;
    }
    for (int i = hosts->nItem - 1; i >= 0; --i) {
        const char *host = TLIBCSzListGet(hosts.get(), i);
        if (host == nullptr || host_controller_id(e, host) == 0) TLIBCSzListRemove(hosts.get(), i);
    }
    if (hosts->nItem == 0) {
        *ppEnclosureInfo = nullptr;
        return 0;
    }

    int modelId = 0;
    char version[128] = {};
    if (hw_version(e, version, sizeof version) != 0) {
        TALV_ERR("%s:%d Failed to get HW version");
    } else {
        static constexpr struct {
            const char *name;
            int modelId;
        } kHeads[] = {{"Talvoryn-U15", 15}, {"Talvoryn-U08", 8}, {"Talvoryn-U16", 16}, {"Talvoryn-U18", 19}};
        static constexpr size_t kPrefix = sizeof("Talvoryn-") - 1;
        for (const auto &h : kHeads) {
            if (strcmp(version, h.name + kPrefix) == 0) {
                modelId = h.modelId;
                break;
            }
        }
        if (modelId == 0) TALV_ERR("%s:%d Unknown Model:%s to get model ID", version);
    }

    ENCLOSURE_INFO *raw = nullptr;
    if (TALVEnclosureInfoInit(&raw, modelId) == -1) return -1;
    talv::EncInfo rec(raw);

    HBA_INFO **tail = &rec->HBAInfoList;
    for (int i = 0; i < hosts->nItem; ++i) {
        const char *host = TLIBCSzListGet(hosts.get(), i);
        int hbaId = host_controller_id(e, host);
        int hostNo = 0;
        if (!parse_host_number(host, &hostNo)) {
            TALV_ERR("%s:%d failed to parse host id from host name %s", host);
            return -1;
        }
        talv::sysfs::Path addrPath;
        uint64_t address = 0;
        if (addrPath.format("%s/host%d/device/scsi_host/host%d/host_sas_address", talv::sysfs::kSasHostClass, hostNo,
                            hostNo) != 0 ||
            sas_address(e, addrPath.c_str(), &address) != 0) {
            TALV_ERR("%s:%d TALVEnclosureSASAddressGet() failed. HostAddrPath:%s ", addrPath.c_str());
            return -1;
        }
        auto *hba = static_cast<HBA_INFO *>(talv::mem::zalloc(1, sizeof(HBA_INFO)));
        if (hba == nullptr) {
            TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
            TALV_ERR("%s:%d Failed to allocate hba info list node");
            return -1;
        }
        hba->hostId = hostNo;
        hba->sasAddress = address;
        snprintf(hba->name, sizeof hba->name, "%s", host);
        hba->hbaId = hbaId;
        *tail = hba;
        tail = &hba->next;
    }
    *ppEnclosureInfo = rec.release();
    return 0;
}
