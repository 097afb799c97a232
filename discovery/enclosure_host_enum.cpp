// Names of the SAS host adapters the kernel shows.
#include <stdio.h>
#include <string.h>

#include "guards.h"
#include "errors.h"
#include "root.h"
#include "talvsas.h"

namespace {
constexpr const char *kHostClassPrefix = "/sys/class/sas_host/host";
}

extern "C" TALVSAS_API int SASHostEnum(struct _TLIBC_SZLIST **ppList) {
    if (ppList == nullptr) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    char pattern[256];
    snprintf(pattern, sizeof pattern, "%s*", kHostClassPrefix);
    talv::Glob matches;
    int rc = talv::root::glob(pattern, 0, matches.fill());
    if (rc != 0) {
        TALV_ERR("%s:%d failed to use glob to find disk path:%s", pattern);
        return rc == GLOB_NOMATCH ? 0 : -1;
    }

    for (size_t i = 0; i < matches.count(); ++i) {
        const char *slash = strrchr(matches[i], '/');
        const char *name = slash != nullptr ? slash + 1 : matches[i];
        if (TLIBCSzListPush(ppList, name) < 0) return -1;
    }
    return 0;
}
