// An expander's firmware revision, read from its "product_rev" attribute as a hexadecimal number.
#include <string.h>

#include "errors.h"
#include "sysfs.h"
#include "talvsas.h"

namespace {

// Turns the text of a sysfs attribute into a number, one hexadecimal digit at a time. The digit
// helper returns -1 for other characters, which is what ends the parsing loop, so a trailing
// newline needs no trimming. The output is written only on success.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureExpanderFirmwareVersionGet(const char *szExpanderName,
                                                                   unsigned long long *pVersion) {
    // The name becomes a component of the path, so it is checked before the path is built.
    TALV_BAD_PARAM_IF(szExpanderName == nullptr || pVersion == nullptr || !talv::sysfs::name_is_safe(szExpanderName),
                      -1);
    talv::sysfs::Path path;
    TALV_BAD_PARAM_IF(path.format("%s/%s/%s", talv::sysfs::kSasExpanderClass, szExpanderName, "product_rev") != 0, -1);
    char text[8];
    memset(text, 0, sizeof text);
    if (TALVEnclosureFileContentGet(path.c_str(), text, sizeof text) == -1) return -1;
    // The leading hexadecimal digits; none give 0.
    unsigned long long version = 0;
    // For "0b1c" and a newline the value goes 0, 11, 177, 2844 (0xb1c), and the newline stops it.
    for (const char *c = text; *c != '\0' && hex_value(*c) >= 0; ++c) {
        version = version * 16 + static_cast<unsigned>(hex_value(*c));
    }
    *pVersion = version;
    return 0;
}
