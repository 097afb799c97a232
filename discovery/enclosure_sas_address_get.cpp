// SAS address attribute ("0x%016llx\n") of a sysfs object.
#include <errno.h>
#include <stdlib.h>

#include "errors.h"
#include "guards.h"
#include "sysfs.h"
#include "talvsas.h"

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureSASAddressGet(const char *szPath, uint64_t *pSasAddress) {
    TALV_BAD_PARAM_IF(szPath == nullptr || pSasAddress == nullptr, -1);

    talv::Malloced<char> line;
    size_t len = 0;
    int rc = talv::sysfs::read_line_alloc(szPath, line, &len);
    if (rc == -ENOMEM) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (rc != 0) {
        TALV_ERR("%s:%d Open %s failed. ", szPath);
        return -1;
    }
    if (len > 0 && line.get()[len - 1] == '\n') line.get()[--len] = '\0';

    // The kernel writes "0x" and then the digits; a line without a digit behind the first two
    // characters holds no address.
    if (len <= 2 || !is_hex_digit(line.get()[2])) {
        TALV_ERR("%s:%d %s have no address. ", szPath);
        return -1;
    }
    *pSasAddress = strtoull(line.get() + 2, nullptr, 16);
    return 0;
}
