// First line of a file, trailing newlines and spaces stripped.
#include <errno.h>

#include <string.h>

#include "discovery/read_cache.h"
#include "errors.h"
#include "sysfs.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureFileContentGet(const char *szPath, char *szBuf, int size) {
    if (szPath == nullptr || szBuf == nullptr || size <= 0) return -1;

    int rc = talv::sysfs::read_line(szPath, szBuf, static_cast<size_t>(size));
    if (rc == 0) return 0;
    if (rc != -ENODATA) TALV_ERR("%s:%d Unable to retrieve file %s", szPath);
    return -1;
}

int talv::discovery::file_content(ReadCache *e, const char *path, char *buf, int size) {
    if (path == nullptr || buf == nullptr || size <= 0) return -1;
    const char *line = nullptr;
    size_t len = 0;
    int rc = e->line(path, &line, &len);
    if (rc == -ENOMEM) return -1;
    if (rc != 0) {
        TALV_ERR("%s:%d Unable to retrieve file %s", path);
        return -1;
    }
    // What the reader keeps of the line with this buffer: at most size - 1 characters, then
    // trailing newlines and spaces stripped; nothing at all is no content.
    size_t n = len < static_cast<size_t>(size) - 1 ? len : static_cast<size_t>(size) - 1;
    if (n == 0) return -1;
    memcpy(buf, line, n);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == ' ')) --n;
    buf[n] = '\0';
    return 0;
}
