// First line of a file, trailing newlines and spaces stripped.
#include <errno.h>

#include "log.h"
#include "sysfs.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureFileContentGet(const char *szPath, char *szBuf, int size) {
    if (szPath == nullptr || szBuf == nullptr || size <= 0) return -1;

    int rc = talv::sysfs::read_line(szPath, szBuf, static_cast<size_t>(size));
    if (rc == 0) return 0;
    if (rc != -ENODATA) TALV_ERR("%s:%d Unable to retrieve file %s", szPath);
    return -1;
}
