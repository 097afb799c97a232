// SAS address attribute ("0x%016llx\n") of a sysfs object.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "alloc.h"
#include "guards.h"
#include "log.h"
#include "root.h"
#include "talvsas.h"

namespace {

// Reads the first line, its newline included, into a buffer of the allocator. 0 with the line
// (possibly empty at end of file), -1 when memory ran out.
int read_line(FILE *f, talv::Malloced<char> &line, size_t &len) {
    size_t cap = 64;
    line.reset(static_cast<char *>(talv::mem::alloc(cap)));
    if (!line) return -1;
    len = 0;
    for (;;) {
        int c = getc(f);
        if (c == EOF) break;
        if (len + 2 > cap) {
            size_t bigger = cap * 2;
            char *grown = static_cast<char *>(talv::mem::alloc(bigger));
            if (grown == nullptr) return -1;
            memcpy(grown, line.get(), len);
            line.reset(grown);
            cap = bigger;
        }
        line.get()[len++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line.get()[len] = '\0';
    return 0;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureSASAddressGet(const char *szPath, uint64_t *pSasAddress) {
    if (szPath == nullptr || pSasAddress == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    talv::File file(talv::root::fopen(szPath, "r"));
    if (!file.ok()) {
        TALV_ERR("%s:%d Open %s failed. ", szPath);
        return -1;
    }

    talv::Malloced<char> line;
    size_t len = 0;
    if (read_line(file.get(), line, len) != 0) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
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
