// The priority of one native path of a multipath disk.
#include <string.h>

#include "catalogue/slot_codes.h"
#include "disk/disk_path.h"
#include "disk/path_priority.h"
#include "errors.h"
#include "guards.h"
#include "oom_watch.h"
#include "sysfs.h"
#include "talvcore.h"
#include "talvdiskmap.h"
#include "talvsas.h"

namespace {

using PhyTable = talv::Owned<TALV_SMP_PHY, TALVSMPExpanderPhyFree>;

// The expanders between host and disk on the disk's resolved sysfs path: their count, and the
// last of them (the one nearest to the disk) in `nearest` ("" when there is none). -1 when the
// path cannot be resolved.
int expander_layers(const char *sysPath, char *nearest, size_t size) {
    talv::sysfs::Path real;
    TALV_ERR_RETURN_IF(talv::sysfs::link_path_of(sysPath, real) != 0, -1, "%s:%d failed to find realpath of %s",
                       sysPath);
    int layers = 0;
    nearest[0] = '\0';
    talv::disk::each_component(real.c_str(), [&](const char *part) {
        if (strstr(part, "expander") == nullptr) return;
        ++layers;
        talv::disk::copy_text(nearest, size, part);
    });
    return layers;
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureMultipathDiskPathPriorityGet(const char *pDiskName) {
    TALV_BAD_PARAM_IF(pDiskName == nullptr, -1);
    // Not a native path (a partition has a "p" in its name): no priority, nothing to say.
    talv::mem::OomWatch caps;
    const bool multipath = caps([] { return TLIBCSupportMultipath(); }) != 0;
    if (caps.seen()) return -1;
    if (!multipath || strstr(pDiskName, "nSas") == nullptr || strchr(pDiskName, 'p') != nullptr) return 0;

    const char *name = talv::disk::without_dev(pDiskName);
    talv::sysfs::Path sysPath;
    TALV_BAD_PARAM_IF(!talv::sysfs::name_is_safe(name) || sysPath.format("/sys/block/%s", name) != 0, -1);

    char expander[256];
    const int layers = expander_layers(sysPath.c_str(), expander, sizeof expander);
    TALV_ERR_RETURN_IF(layers < 0, -1, "%s:%d Failed to get number of expander layer of %s", name);

    const int role = TALVHostPortPriorityGetByNativeDisk(name);
    TALV_ERR_RETURN_IF(role == 0, -1, "%s:%d Failed to HBA priority of %s", name);

    // A path without an expander (a disk on a host port) belongs to no expansion unit.
    const int expanderId = expander[0] != '\0' ? TALVAlExpanderModelIdGet(expander) : 0;
    const int modelId = TALVEnclosureModelIdFromExpanderIDGet(expanderId);
    TALV_ERR_RETURN_IF(modelId == 0, -1, "%s:%d Failed to TALVEnclosureModelIdFromExpanderIDGet %d %s", expanderId,
                       expander);
    const int slotCount = TALVEnclosureModelMaxDiskGet(modelId);
    TALV_ERR_RETURN_IF(slotCount == -1, -1, "%s:%d failed to get max disk of model %d", modelId);

    talv::sysfs::Path addressPath;
    uint64_t address = 0;
    TALV_ERR_RETURN_IF(addressPath.format("/sys/class/sas_device/%s/sas_address", expander) != 0 ||
                           TALVEnclosureSASAddressGet(addressPath.c_str(), &address) != 0,
                       -1, "%s:%d TALVEnclosureSASAddressGet() failed. expandername:%s ", expander);
    PhyTable phys;
    TALV_ERR_RETURN_IF(TALVSMPExpanderPhyEnum(address, phys.out()) < 0, -1,
                       "%s:%d TALVSMPExpanderPhyEnum() failed. ExpanderAddress:%llx",
                       static_cast<unsigned long long>(address));
    // Only a disk slot code places the disk in a half of the enclosure.
    int code = 0;
    TALV_ERR_RETURN_IF(TALVEnclosureDiskIdxGetByPath(sysPath.c_str(), phys.get(), &code, expanderId) != 0 ||
                           !talv::catalogue::is_disk_slot_code(code),
                       -1, "%s:%d TALVEnclosureDiskIdxGetByPath() failed. pDiskName:%s ", name);

    const int priority = talv::disk::path_priority(layers, code, slotCount, role);
    TALV_ERR_RETURN_IF(priority < 0, 0, "%s:%d %s's priority is decreased to negative number", name);
    return priority;
}
