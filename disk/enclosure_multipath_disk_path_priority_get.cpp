// The priority of one native path of a multipath disk.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "discovery/lookup_watch.h"
#include "disk/disk_path.h"
#include "disk/path_priority.h"
#include "guards.h"
#include "log.h"
#include "root.h"
#include "talvcore.h"
#include "talvdiskmap.h"
#include "talvsas.h"

namespace {

using PhyTable = talv::Owned<TALV_SMP_PHY, TALVSMPExpanderPhyFree>;

// The expanders between host and disk on the disk's resolved sysfs path: their count, and the
// last of them (the one nearest to the disk) in `nearest` ("" when there is none). -1 when the
// path cannot be resolved.
int expander_layers(const char *sysPath, char *nearest, size_t size) {
    char real[PATH_MAX];
    if (talv::root::realpath(sysPath, real) == nullptr) {
        TALV_ERR("%s:%d failed to find realpath of %s", sysPath);
        return -1;
    }
    int layers = 0;
    nearest[0] = '\0';
    for (char *part = real; *part != '\0';) {
        char *end = strchr(part, '/');
        if (end != nullptr) *end = '\0';
        if (strstr(part, "expander") != nullptr) {
            ++layers;
            talv::disk::copy_text(nearest, size, part);
        }
        if (end == nullptr) break;
        part = end + 1;
    }
    return layers;
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureMultipathDiskPathPriorityGet(const char *pDiskName) {
    if (pDiskName == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Not a native path (a partition has a "p" in its name): no priority, nothing to say.
    talv::discovery::OomWatch caps;
    const bool multipath = caps([] { return TLIBCSupportMultipath(); }) != 0;
    if (caps.seen()) return -1;
    if (!multipath || strstr(pDiskName, "nSas") == nullptr || strchr(pDiskName, 'p') != nullptr) return 0;
    const char *name = talv::disk::without_dev(pDiskName);
    char sysPath[PATH_MAX];
    if (!talv::sysfs::name_is_safe(name) || !talv::disk::format_path(sysPath, sizeof sysPath, "/sys/block/%s", name)) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    char expander[256];
    int layers = expander_layers(sysPath, expander, sizeof expander);
    if (layers < 0) {
        TALV_ERR("%s:%d Failed to get number of expander layer of %s", name);
        return -1;
    }

    int role = TALVHostPortPriorityGetByNativeDisk(name);
    if (role == 0) {
        TALV_ERR("%s:%d Failed to HBA priority of %s", name);
        return -1;
    }

    // A path without an expander (a disk on a host port) belongs to no expansion unit.
    int expanderId = expander[0] != '\0' ? TALVAlExpanderModelIdGet(expander) : 0;
    int modelId = TALVEnclosureModelIdFromExpanderIDGet(expanderId);
    if (modelId == 0) {
        TALV_ERR("%s:%d Failed to TALVEnclosureModelIdFromExpanderIDGet %d %s", expanderId, expander);
        return -1;
    }
    int slotCount = TALVEnclosureModelMaxDiskGet(modelId);
    if (slotCount == -1) {
        TALV_ERR("%s:%d failed to get max disk of model %d", modelId);
        return -1;
    }

    char addressPath[PATH_MAX];
    uint64_t address = 0;
    if (!talv::disk::format_path(addressPath, sizeof addressPath, "/sys/class/sas_device/%s/sas_address", expander) ||
        TALVEnclosureSASAddressGet(addressPath, &address) != 0) {
        TALV_ERR("%s:%d TALVEnclosureSASAddressGet() failed. expandername:%s ", expander);
        return -1;
    }
    PhyTable phys;
    if (TALVSMPExpanderPhyEnum(address, phys.out()) < 0) {
        TALV_ERR("%s:%d TALVSMPExpanderPhyEnum() failed. ExpanderAddress:%llx", static_cast<unsigned long long>(address));
        return -1;
    }
    // Only a disk slot code places the disk in a half of the enclosure.
    int code = 0;
    if (TALVEnclosureDiskIdxGetByPath(sysPath, phys.get(), &code, expanderId) != 0 || code < 7 || code > 66) {
        TALV_ERR("%s:%d TALVEnclosureDiskIdxGetByPath() failed. pDiskName:%s ", name);
        return -1;
    }

    int priority = talv::disk::path_priority(layers, code, slotCount, role);
    if (priority < 0) {
        TALV_ERR("%s:%d %s's priority is decreased to negative number", name);
        return 0;
    }
    return priority;
}
