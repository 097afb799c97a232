// Names of the SAS host adapters the kernel shows.
#include <glob.h>
#include <string.h>

#include "errors.h"
#include "sysfs.h"
#include "talvsas.h"

// Finds the host* entries of the SAS host class and pushes the last path component of each onto
// the caller's list. Finding none is logged but still returns 0, with nothing added.
extern "C" TALVSAS_API int SASHostEnum(struct _TLIBC_SZLIST **ppList) {
    TALV_BAD_PARAM_IF(ppList == nullptr, -1);

    talv::sysfs::Path pattern;
    talv::Glob matches;
    int rc = talv::sysfs::glob_of(matches, pattern, "%s/host*", talv::sysfs::kSasHostClass);
    if (rc != 0) {
        TALV_ERR("%s:%d failed to use glob to find disk path:%s", pattern.c_str());
        return rc == GLOB_NOMATCH ? 0 : -1;
    }

    for (size_t i = 0; i < matches.count(); ++i) {
        const char *slash = strrchr(matches[i], '/');
        const char *name = slash != nullptr ? slash + 1 : matches[i];
        // A failed push ends the scan; names pushed before it are not taken back.
        if (TLIBCSzListPush(ppList, name) < 0) return -1;
    }
    return 0;
}
