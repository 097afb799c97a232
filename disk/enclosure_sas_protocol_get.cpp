// The SAS protocol of a disk's target port, from its end device in sysfs.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "disk/disk_path.h"
#include "guards.h"
#include "log.h"
#include "root.h"
#include "talvdiskmap.h"
#include "talvsas.h"

namespace {

struct ProtocolWord {
    std::string_view text;
    int code;
};

constexpr ProtocolWord kProtocols[] = {{"sata", 1}, {"smp", 2}, {"stp", 3}, {"ssp", 4}};

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureSASProtocolGet(const char *szDev) {
    if (szDev == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    char name[16];
    if (TALVDiskPhysicalDiskNameGet(szDev, name, sizeof name) != 0) {
        TALV_ERR("%s:%d Failed to get phyical disk of device %s", szDev);
        return 0;
    }
    if (!talv::disk::disk_name_is_safe(name)) return 0;

    char path[PATH_MAX];
    char real[PATH_MAX];
    if (!talv::disk::format_path(path, sizeof path, "/sys/block/%s/device", name)) return 0;
    if (talv::root::realpath(path, real) == nullptr) return 0;
    // The SCSI device sits below its target, which sits below the disk's SAS end device.
    char *target = strstr(real, "/target");
    if (target == nullptr) return 0;
    *target = '\0';
    const char *slash = strrchr(real, '/');
    const char *endDevice = slash != nullptr ? slash + 1 : real;
    if (!talv::sysfs::name_is_safe(endDevice)) return 0;

    if (!talv::disk::format_path(path, sizeof path, "/sys/class/sas_device/%s/%s", endDevice, "target_port_protocols")) {
        return 0;
    }
    talv::File file(talv::root::fopen(path, "r"));
    if (!file.ok()) return 0;
    char line[64];
    if (fgets(line, sizeof line, file.get()) == nullptr) return 0;
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    std::string_view text(line, len);
    for (const ProtocolWord &p : kProtocols) {
        if (text == p.text) return p.code;
    }
    return 0;
}
