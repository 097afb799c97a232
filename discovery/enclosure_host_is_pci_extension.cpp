// Whether a SAS host adapter sits behind one of the appliance's PCI extension ports.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "guards.h"
#include "log.h"
#include "state_open.h"
#include "sysfs.h"
#include "talvsas.h"

namespace {

constexpr const char *kExtensionPorts = "/etc.defaults/extensionPorts";
// Length of the PCI devices prefix: the PCI root folder's name continues behind it.
constexpr size_t kDevicesPciPrefix = sizeof talv::sysfs::kPciDevicesPrefix - 1;

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureHostIsOnPCIExtension(int hostNo) {
    // A settings file: no symlink followed, no FIFO waited on, a regular file of bounded size.
    int fd = talv::state::open(kExtensionPorts, O_RDONLY, 0, talv::state::kMaxTextSize);
    if (fd < 0) return 0;
    talv::File ports(fdopen(fd, "r"));
    if (!ports.ok()) {
        ::close(fd);
        return 0;
    }

    talv::sysfs::Path hostPath;
    talv::sysfs::Path resolved;
    if (hostPath.format("%s/host%d", talv::sysfs::kSasHostClass, hostNo) != 0 ||
        talv::sysfs::realpath_of(hostPath.c_str(), resolved) != 0) {
        TALV_ERR("%s:%d failed to find realpath of %s", hostPath.c_str());
        return 0;
    }

    // The PCI device right below the PCI root: the component behind the root's folder.
    char *path = resolved.data();
    if (strlen(path) < kDevicesPciPrefix) return 0;
    char *begin = strchr(path + kDevicesPciPrefix, '/');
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
