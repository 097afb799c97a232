// SAS address attribute ("0x%016llx\n") of a sysfs object.
#include <errno.h>
#include <string.h>

#include "discovery/read_cache.h"
#include "errors.h"
#include "guards.h"
#include "sysfs.h"
#include "talvsas.h"

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The address of a first line read from `path` (`line` may be changed), logging as the reader does.
int address_of_line(const char *path, char *line, size_t len, uint64_t *pSasAddress) {
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';

    // The kernel writes "0x" and then the digits; a line without a digit behind the first two
    // characters holds no address.
    const char *text = line;
    if (len <= 2 || !is_hex_digit(text[2])) {
        TALV_ERR("%s:%d %s have no address. ", path);
        return -1;
    }
    // Only the whole line is the address: no other prefix, nothing behind the digits, at most 64
    // bits, and not 0 (no SAS device has that address).
    uint64_t value = 0;
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X') || talv::sysfs::parse_u64_hex(text, &value) != 0 ||
        value == 0) {
        TALV_ERR("%s:%d %s holds no valid SAS address: %s", path, text);
        return -1;
    }
    *pSasAddress = value;
    return 0;
}

// After a read of `path` into `line`: the address, or -1 (logged).
int address_of_read(int rc, const char *path, talv::Malloced<char> &line, size_t len, uint64_t *pSasAddress) {
    if (rc == -ENOMEM) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (rc != 0) {
        TALV_ERR("%s:%d Open %s failed. ", path);
        return -1;
    }
    return address_of_line(path, line.get(), len, pSasAddress);
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureSASAddressGet(const char *szPath, uint64_t *pSasAddress) {
    TALV_BAD_PARAM_IF(szPath == nullptr || pSasAddress == nullptr, -1);

    talv::Malloced<char> line;
    size_t len = 0;
    int rc = talv::sysfs::read_line_alloc(szPath, line, &len);
    return address_of_read(rc, szPath, line, len, pSasAddress);
}

int talv::discovery::sas_address(ReadCache *e, const char *path, uint64_t *out) {
    TALV_BAD_PARAM_IF(path == nullptr || out == nullptr, -1);
    const char *text = nullptr;
    size_t len = 0;
    int rc = e->line(path, &text, &len);
    if (rc == -ENOMEM) return -1;
    if (rc != 0) {
        TALV_ERR("%s:%d Open %s failed. ", path);
        return -1;
    }
    char copy[128];
    if (len >= sizeof copy) {
        // Longer than any address line: read as the reader reads it.
        return TALVEnclosureSASAddressGet(path, out);
    }
    memcpy(copy, text, len + 1);
    return address_of_line(path, copy, len, out);
}

int talv::discovery::sas_address_at(int dirfd, const char *rel, const char *path, uint64_t *out) {
    TALV_BAD_PARAM_IF(rel == nullptr || path == nullptr || out == nullptr, -1);
    talv::Malloced<char> line;
    size_t len = 0;
    int rc = talv::sysfs::read_line_alloc_at(dirfd, rel, line, &len);
    return address_of_read(rc, path, line, len, out);
}
