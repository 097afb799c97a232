/* The exported header used from plain C99: types, constants and a few calls. */
#include <stdio.h>
#include <string.h>

#include "talvcore.h"
#include "talvsas.h"

/* Calls the exported functions from C and compares the results with fixed expectations: version
   trailer, model tables, enclosure records, error texts and the refusal of bad arguments. Each
   block stands alone, reports to stderr and adds to failures, so one run shows every block that
   fails. The exit status is 1 if there was a failure and 0 otherwise. */
int main(void) {
    int failures = 0;

    /* The library's own trailer has to compare equal to itself. The magic is compared over exactly
       8 bytes, so no terminator is expected after it. */
    if (TALVEnclosureCacheVerInfoCmp(TALVEnclosureCacheVerInfoGet()) != 0 ||
        memcmp(gEncCacheVerInfo.magic, "TaLvOrYn", 8) != 0 || TALV_NR_ENCLOSURE_MAX != 256 || MULTIPATH_MERGED != 3) {
        fprintf(stderr, "trailer or constants wrong\n");
        failures++;
    }
    {
        /* Starts as NULL so that, if the call fails without setting it, the test and the free
           below do not see a stray pointer. */
        ENCLOSURE_MODEL_SPEC *spec = NULL;
        /* The order matters: the status and the NULL test come before the fields are read. */
        if (TALVEnclosureModelSpecGet(3, &spec) != 0 || spec == NULL || spec->modelId != 3 || spec->fanCount != 8 ||
            spec->powerOffSupported != 1) {
            fprintf(stderr, "model spec 3 wrong\n");
            failures++;
        }
        TALVEnclosureModelSpecFree(spec);
    }
    {
        char name[64];
        if (TALVEnclosureModelNameGetByID(14, name, sizeof name) != 0 || strcmp(name, "Talvoryn-U14") != 0) {
            fprintf(stderr, "model name 14 wrong\n");
            failures++;
        }
    }
    {
        ENCLOSURE_INFO *info = NULL;
        /* The cache count is read both from the field and through the accessor, which must agree. */
        if (TALVEnclosureInfoInit(&info, 1) != 0 || info == NULL || info->cacheMax != 2 ||
            TALVEnclosureMaxCacheGet(info) != 2 || info->widePortNumber != 2 || info->widePorts[0].isValid != 1 ||
            info->widePorts[1].isValid != 1) {
            fprintf(stderr, "record of model 1 wrong\n");
            failures++;
        }
        TALVEnclosureInfoFree(info);
        /* The error code is read twice on purpose: reading must not clear it, and the second
           comparison pins the numeric value that callers may have compiled in. */
        if (TALVEnclosureInfoInit(NULL, 1) != -1 || TLIBCErrGet() != TLIBC_ERR_BAD_PARAMETER ||
            TLIBCErrGet() != 0x0D00) {
            fprintf(stderr, "record without out accepted\n");
            failures++;
        }
    }
    /* The second code has no text of its own and must give the fallback text. */
    if (strcmp(TALVEnclosureErrorString(TLIBC_ERR_OUT_OF_MEMORY), "out of memory") != 0 ||
        strcmp(TALVEnclosureErrorString(0x7E57), "unknown error") != 0) {
        fprintf(stderr, "error texts wrong\n");
        failures++;
    }
    {
        TALV_RECORD_ENTRY *entries = NULL;
        int count = 0;
        /* After the refused second call, entries must still be NULL, so nothing was handed out
           that would need freeing. */
        if (TALVEnclosureRecordEntriesGet(NULL, &count) != -1 || TLIBCErrGet() != TLIBC_ERR_BAD_PARAMETER ||
            TALVEnclosureRecordEntriesGet(&entries, NULL) != -1 || entries != NULL) {
            fprintf(stderr, "record entries without out accepted\n");
            failures++;
        }
        TALVEnclosureRecordEntriesFree(NULL);
    }
    {
        /* Each missing out argument is refused, and every out argument given is cleared. */
        ENCLOSURE_LIST *list = (ENCLOSURE_LIST *)&failures;
        uint64_t *leftOut = (uint64_t *)&failures;
        int valid = 0, count = 7;
        /* The first call lacks its last argument and must still clear the others. The second lacks
           its first and must reset count from 7 to 0. */
        if (TALVEnclosureEnumByValidLinkLeftOut(&list, &valid, &leftOut, NULL) != -1 ||
            TLIBCErrGet() != TLIBC_ERR_BAD_PARAMETER || list != NULL || leftOut != NULL ||
            TALVEnclosureEnumByValidLinkLeftOut(NULL, &valid, &leftOut, &count) != -1 || count != 0 ||
            TALVEnclosureEnumByValidLinkLeftOut(&list, NULL, &leftOut, &count) != -1 ||
            TALVEnclosureEnumByValidLinkLeftOut(&list, &valid, NULL, &count) != -1) {
            fprintf(stderr, "ordering without out arguments accepted\n");
            failures++;
        }
        TALVEnclosureUniqueArrayFree(NULL);
    }
    {
        /* Names that are not one path component never reach a path. */
        static const char *const names[] = {"..", "host1/../../etc", "", "."};
        char buf[16];
        uint64_t address = 0;
        size_t i;
        for (i = 0; i < sizeof names / sizeof names[0]; i++) {
            /* Each name goes through all three getters, and the error code is read straight after
               each call. */
            if (TALVEnclosureHostControllerFirmwareGet(names[i], buf, sizeof buf) != -1 ||
                TLIBCErrGet() != TLIBC_ERR_BAD_PARAMETER || TALVEnclosureHostSASAddressGet(names[i], &address) != -1 ||
                TLIBCErrGet() != TLIBC_ERR_BAD_PARAMETER ||
                TALVEnclosureExpanderSASAddressGet(names[i], &address) != -1 ||
                TLIBCErrGet() != TLIBC_ERR_BAD_PARAMETER) {
                fprintf(stderr, "name %s accepted\n", names[i]);
                failures++;
            }
        }
        /* The calls are evaluated from left to right, so the closing error check belongs to
           SASExpanderEnum(NULL); the ones before it are tested for -1 alone. */
        if (TALVEnclosureHostControllerFirmwareGet("host1", NULL, 4) != -1 ||
            TALVEnclosureHostControllerFirmwareGet("host1", buf, 0) != -1 ||
            TALVEnclosureHostSASAddressGet("host1", NULL) != -1 ||
            TALVEnclosureExpanderSASAddressGet(NULL, &address) != -1 || SASExpanderEnum(NULL) != -1 ||
            TLIBCErrGet() != TLIBC_ERR_BAD_PARAMETER) {
            fprintf(stderr, "host or expander attribute without its arguments accepted\n");
            failures++;
        }
    }
    return failures == 0 ? 0 : 1;
}
