// First line of a file, trailing newlines and spaces stripped.
#include <stdio.h>

#include "guards.h"
#include "log.h"
#include "root.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureFileContentGet(const char *szPath, char *szBuf, int size) {
    if (szPath == nullptr || szBuf == nullptr || size <= 0) return -1;

    talv::File file(talv::root::fopen(szPath, "r"));
    if (!file.ok()) {
        TALV_ERR("%s:%d Unable to retrieve file %s", szPath);
        return -1;
    }

    // One line of at most size - 1 characters, its newline included when it fits.
    int len = 0;
    while (len < size - 1) {
        int c = getc(file.get());
        if (c == EOF) break;
        szBuf[len++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    szBuf[len] = '\0';
    if (len == 0) return -1;

    while (len > 0 && (szBuf[len - 1] == '\n' || szBuf[len - 1] == ' ')) szBuf[--len] = '\0';
    return 0;
}
