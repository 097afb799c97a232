// The SAS protocol of a disk's target port, from its end device in sysfs.
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "disk/disk_path.h"
#include "errors.h"
#include "guards.h"
#include "log.h"
#include "root.h"
#include "sysfs.h"
#include "talvdiskmap.h"
#include "talvsas.h"

namespace {

struct ProtocolWord {
    std::string_view text;
    int code;
};

// Code 1 is the one TALVEnclosureDiskIdEnum tests for when it hides SATA disks; 0 is kept out of
// the table because it means unknown.
constexpr ProtocolWord kProtocols[] = {{"sata", 1}, {"smp", 2}, {"stp", 3}, {"ssp", 4}};

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureSASProtocolGet(const char *szDev) {
    TALV_BAD_PARAM_IF(szDev == nullptr, 0);
    char name[16];
    TALV_ERR_RETURN_IF(TALVDiskPhysicalDiskNameGet(szDev, name, sizeof name) != 0, 0,
                       "%s:%d Failed to get phyical disk of device %s", szDev);
    if (!talv::disk::disk_name_is_safe(name)) return 0;

    // The disk's folder, then its device link inside it: one readlink each, however deep the disk,
    // and the device link read and followed from the disk's folder, not from the root again.
    talv::sysfs::Path block;
    talv::sysfs::Path disk;
    talv::sysfs::Path real;
    talv::Fd diskFolder;
    if (block.format("/sys/block/%s", name) != 0 || talv::sysfs::link_path_open(block.c_str(), disk, diskFolder) != 0 ||
        talv::sysfs::link_path_at(diskFolder.get(), disk.c_str(), "device", real) != 0)
        return 0;
    diskFolder.reset();
    // The SCSI device sits below its target, which sits below the disk's SAS end device.
    char *target = strstr(real.data(), "/target");
    if (target == nullptr) return 0;
    *target = '\0';
    const char *endDevice = real.last_component();
    if (endDevice == nullptr || !talv::sysfs::name_is_safe(endDevice)) return 0;

    talv::sysfs::Path attribute;
    if (attribute.format("/sys/class/sas_device/%s/%s", endDevice, "target_port_protocols") != 0) return 0;
    talv::File file(talv::root::fopen(attribute.c_str(), "r"));
    if (!file.ok()) return 0;
    char line[64];
    if (fgets(line, sizeof line, file.get()) == nullptr) return 0;
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    const std::string_view text(line, len);
    for (const ProtocolWord &p : kProtocols) {
        if (text == p.text) return p.code;
    }
    return 0;
}
