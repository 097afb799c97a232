// Which enclosure holds a disk, by its display name: the model name without the maker prefix and,
// for expansion units, the enclosure ID the unit shows. Live from sysfs, the catalogues and the ID
// mapping file while the disk is present; from the last list snapshot once it is gone.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "disk/display_name.h"
#include "errors.h"
#include "guards.h"
#include "log.h"
#include "state_paths.h"
#include "sysfs.h"
#include "talvcore.h"
#include "talvdiskmap.h"
#include "talvsas.h"
#include "talvses.h"
#include "timing.h"

namespace {

constexpr char kMappingFile[] = TALV_PATH_ID_MAPPING;
// The mapping is rebuilt by another process: a missing entry is waited for.
constexpr int kMappingLookups = 31;
constexpr std::uint64_t kMappingPauseMs = 2000;

using SnapShot = talv::Owned<ENCLOSURE_LIST, TALVEnclosureListSnapShotFree>;
using ModelSpec = talv::Owned<ENCLOSURE_MODEL_SPEC, TALVEnclosureModelSpecFree>;

// The disk id named by a device: behind "/dev/" and "sas", the decimal number (0 without digits).
int disk_id_of(const char *dev) {
    const char *p = dev;
    if (strncmp(p, "/dev/", 5) == 0) p += 5;
    if (strncmp(p, "sas", 3) == 0) p += 3;
    errno = 0;
    long v = strtol(p, nullptr, 10);
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return 0;
    return static_cast<int>(v);
}

int from_snapshot(const char *dev, const char *sysDir, char *buf, int size) {
    TALV_LOG(LOG_INFO, "%s:%d Device not exist, try snap shot :%s", sysDir);
    const int diskId = disk_id_of(dev);
    SnapShot list;
    TALV_ERR_RETURN_IF(TALVEnclosureListSnapShotGet(list.out()) != 0, -1,
                       "%s:%d failed to find enclosure list in snap shot[0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    ENCLOSURE_INFO *rec = nullptr;
    TALV_ERR_RETURN_IF(TALVEnclosureGetByDiskId(list.get(), &rec, diskId) != 0 || rec == nullptr, -1,
                       "%s:%d failed to find enclosure by disk id, even in snap shot :%d[0x%04X %s:%d]", diskId,
                       TALV_ERR_TAIL_ARGS);
    char model[128];
    TALV_ERR_RETURN_IF(TALVEnclosureModelGet(rec, model, sizeof model) != 0, -1,
                       "%s:%d Fail to TALVEnclosureModelGet().");
    int encId = 0;
    TALV_ERR_RETURN_IF(TALVEnclosureIdGet(rec, &encId) != 0, -1, "%s:%d Fail to get enclosure id, %llx",
                       static_cast<unsigned long long>(rec->unique));
    const char *name = talv::disk::without_maker_prefix(model);
    if (TALVEnclosureIsInternal(rec) == 1) {
        snprintf(buf, static_cast<size_t>(size), "%s", name);
    } else {
        snprintf(buf, static_cast<size_t>(size), "%s-%d", name, encId);
    }
    return 0;
}

int by_dev(const char *dev, char *buf, int size, bool withIndex) {
    TALV_BAD_PARAM_IF(buf == nullptr || size <= 0 || dev == nullptr, -1);
    char disk[16];
    TALV_ERR_RETURN_IF(TALVDiskPhysicalDiskNameGet(dev, disk, sizeof disk) != 0 || !talv::sysfs::name_is_safe(disk), -1,
                       "%s:%d Failed to get phyical disk of device %s", dev);
    talv::sysfs::Path sysDir;
    TALV_BAD_PARAM_IF(sysDir.format("/sys/block/%s", disk) != 0, -1);
    if (TLIBCFileCheckDir(sysDir.c_str()) == 0) return from_snapshot(dev, sysDir.c_str(), buf, size);

    char host[4096];
    char expander[4096];
    TALV_ERR_RETURN_IF(TALVEncHostAndExpanderNameGetByDiskName(disk, host, sizeof host, expander, sizeof expander) != 0,
                       -1, "%s:%d Failed to get host and expander name of %s", disk);
    // A disk behind an expander belongs to that expander's enclosure; one on a host port to the
    // enclosure of the host adapter's bays.
    const int modelId = expander[0] != '\0'
                            ? TALVEnclosureModelIdFromExpanderIDGet(TALVAlExpanderModelIdGet(expander))
                            : TALVEnclosureModelIdFromHBAIDGet(TALVEnclosureHostControllerModelIdGet(host));
    TALV_ERR_RETURN_IF(modelId == 0, -1, "%s:%d Unknown enclosure model ID");
    ModelSpec spec;
    TALV_ERR_RETURN_IF(TALVEnclosureModelSpecGet(modelId, spec.out()) != 0 || !spec, -1,
                       "%s:%d Failed to get model spec of %d", modelId);
    const char *name = talv::disk::without_maker_prefix(spec->modelName != nullptr ? spec->modelName : "");

    if (!withIndex || spec->isInternal != 0) {
        snprintf(buf, static_cast<size_t>(size), "%s", name);
        return 0;
    }
    char node[4096];
    TALV_ERR_RETURN_IF(TALVSESExpanderDevNodeGet(expander, node, sizeof node) != 0, -1,
                       "%s:%d TALVSESExpanderDevNodeGet() failed. expandername:%s ", expander);
    talv::sysfs::Path key;
    TALV_BAD_PARAM_IF(key.format("/dev/%s", node) != 0, -1);
    char id[32];
    bool found = false;
    for (int lookup = 0; lookup < kMappingLookups && !found; ++lookup) {
        found = TLIBCFileGetKeyValue(kMappingFile, key.c_str(), id, sizeof id, 0) > 0;
        if (!found) talv::sleep_ms(kMappingPauseMs);
    }
    TALV_ERR_RETURN_IF(!found, -1, "%s:%d Get enclosure ID(%s) failed exceed max times", key.c_str());
    snprintf(buf, static_cast<size_t>(size), "%s-%s", name, id);
    return 0;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureGetByDev(const char *dev, char *buf, int size) { return by_dev(dev, buf, size, true); }

TALVSAS_API int TALVEnclosureGetByDevWithoutIndex(const char *dev, char *buf, int size) {
    return by_dev(dev, buf, size, false);
}

}  // extern "C"
