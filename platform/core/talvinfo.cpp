// System settings (/etc/talvinfo.conf) and the capabilities of the appliance
// (/etc.defaults/talvinfo.conf), both key="value" files.
#include <string.h>

#include "core_internal.h"
#include "errors.h"

namespace {

constexpr const char *kSettingsFile = "/etc/talvinfo.conf";
constexpr const char *kDefaultsFile = "/etc.defaults/talvinfo.conf";

// Non-zero when the defaults file says "yes" for `key`.
int capability(const char *key) {
    char value[8];
    if (TLIBCFileGetKeyValue(kDefaultsFile, key, value, sizeof value, 0) <= 0) return 0;
    return strcmp(value, "yes") == 0 ? 1 : 0;
}

}  // namespace

extern "C" {

TLIBC_API int TLIBCINFOSetKeyValue(const char *key, const char *value) {
    return TLIBCFileSetKeyValue(kSettingsFile, key, value, 0);
}

TLIBC_API int TLIBCINFOGetKeyValue(const char *key, char *buf, int size) {
    return TLIBCFileGetKeyValue(kSettingsFile, key, buf, size, 0);
}

TLIBC_API int TLIBCSupportMultipath(void) { return capability("support_multipath"); }

TLIBC_API int TLIBCSupportDualhead(void) { return capability("support_dual_head"); }

}  // extern "C"
