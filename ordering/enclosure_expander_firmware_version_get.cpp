// An expander's firmware revision, read from its "product_rev" attribute as a hexadecimal number.
#include <stdio.h>
#include <string.h>

#include "errors.h"
#include "talvsas.h"

namespace {

constexpr const char kExpanderClass[] = "/sys/class/sas_expander/";

// A sysfs entry name: no separators, not "." or "..".
bool is_plain_name(const char *name) {
    return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureExpanderFirmwareVersionGet(const char *szExpanderName,
                                                                   unsigned long long *pVersion) {
    if (szExpanderName == nullptr || pVersion == nullptr || !is_plain_name(szExpanderName)) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char path[4096];
    int len = snprintf(path, sizeof path, "%s%s/%s", kExpanderClass, szExpanderName, "product_rev");
    if (len < 0 || static_cast<size_t>(len) >= sizeof path) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char text[8];
    memset(text, 0, sizeof text);
    if (TALVEnclosureFileContentGet(path, text, sizeof text) == -1) return -1;
    // The leading hexadecimal digits; none give 0.
    unsigned long long version = 0;
    for (const char *c = text; *c != '\0' && hex_value(*c) >= 0; ++c) {
        version = version * 16 + static_cast<unsigned>(hex_value(*c));
    }
    *pVersion = version;
    return 0;
}
