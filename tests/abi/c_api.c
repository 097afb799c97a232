/* The exported header used from plain C99: types, constants and a few calls. */
#include <stdio.h>
#include <string.h>

#include "talvcore.h"
#include "talvsas.h"

int main(void) {
    int failures = 0;

    if (TALVEnclosureCacheVerInfoCmp(TALVEnclosureCacheVerInfoGet()) != 0 ||
        memcmp(gEncCacheVerInfo.magic, "TaLvOrYn", 8) != 0 || TALV_NR_ENCLOSURE_MAX != 256 ||
        MULTIPATH_MERGED != 3) {
        fprintf(stderr, "trailer or constants wrong\n");
        failures++;
    }
    return failures == 0 ? 0 : 1;
}
