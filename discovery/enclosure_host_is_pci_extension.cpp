// Whether a SAS host adapter sits behind one of the appliance's PCI extension ports.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "guards.h"
#include "log.h"
#include "root.h"
#include "talvsas.h"

namespace {

constexpr const char *kExtensionPorts = "/etc.defaults/extensionPorts";
// Length of "/sys/devices/pci": the PCI root folder's name continues behind it.
constexpr size_t kDevicesPciPrefix = 16;

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureHostIsOnPCIExtension(int hostNo) {
    talv::File ports(talv::root::fopen(kExtensionPorts, "r"));
    if (!ports.ok()) return 0;

    char hostPath[64];
    snprintf(hostPath, sizeof hostPath, "/sys/class/sas_host/host%d", hostNo);
    char resolved[PATH_MAX];
    if (talv::root::realpath(hostPath, resolved) == nullptr) {
        TALV_ERR("%s:%d failed to find realpath of %s", hostPath);
        return 0;
    }

    // The PCI device right below the PCI root: the component behind the root's folder.
    if (strlen(resolved) < kDevicesPciPrefix) return 0;
    char *begin = strchr(resolved + kDevicesPciPrefix, '/');
    if (begin == nullptr) return 0;
    ++begin;
    char *end = strchr(begin, '/');
    if (end == nullptr || end == begin) return 0;
    *end = '\0';

    char line[256];
    while (fgets(line, sizeof line, ports.get()) != nullptr) {
        if (strstr(line, begin) != nullptr) return 1;
    }
    return 0;
}
