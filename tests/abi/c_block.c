/* A serialized list built in plain C from the layout the header fixes, written to a list file
 * and read back by the library: the layout is the contract between the processes of the
 * appliance. */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "talvsas.h"

/* Builds a list image by hand, lets the library read it from a file, and compares what comes back
   with the values put in. add_node appends one node at a time at offset used, and main then adds
   the version trailer and writes the whole block out. Pointer fields hold offsets in this form.
   Static storage starts as zero, so a field that add_node does not set reads as zero, which for a
   pointer field means NULL. */
static unsigned char block[4096];
static size_t used;
static int failures;

/* Records a failure and carries on, so code after a CHECK cannot rely on its condition. The
   do/while wrapper makes the macro a single statement, usable after an if without braces. */
#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                \
        }                                                              \
    } while (0)

/* Copies bytes rather than storing through a typed pointer, because the offsets need not be
   aligned. It is also used for pointer fields, which assumes they are 8 bytes wide. */
static void put_u64(size_t at, uint64_t v) { memcpy(block + at, &v, sizeof v); }
static void put_int(size_t at, int v) { memcpy(block + at, &v, sizeof v); }

/* Appends one node block in the file form; the offset of its header. */
static size_t add_node(int last, int isInternal, int isPseudo, uint64_t unique, int disks, int caches, int ports,
                       int hbas, int expanders, int id) {
    /* Order within a node: list header, record, disk ids, cache ids, wide ports, HBAs, expanders,
       id. Offsets stored in the list header count from that header, while those in the record
       count from the record. */
    const size_t header = used;
    const size_t record = header + sizeof(ENCLOSURE_LIST);
    size_t cursor = sizeof(ENCLOSURE_INFO); /* from the record image's start */
    int i;
    /* The record follows the list header directly, so its offset is the size of the header. */
    put_u64(header + offsetof(ENCLOSURE_LIST, info), sizeof(ENCLOSURE_LIST));
    put_int(header + offsetof(ENCLOSURE_LIST, isSerialized), 1);
    put_int(record + offsetof(ENCLOSURE_INFO, isInternal), isInternal);
    /* Must agree with the number in the model text written below: 15 gives "Talvoryn-U15" and 2
       gives "Talvoryn-U02". */
    put_int(record + offsetof(ENCLOSURE_INFO, modelId), isInternal ? 15 : 2);
    put_int(record + offsetof(ENCLOSURE_INFO, diskMax), disks);
    put_int(record + offsetof(ENCLOSURE_INFO, widePortNumber), ports);
    put_int(record + offsetof(ENCLOSURE_INFO, cacheMax), caches);
    put_u64(record + offsetof(ENCLOSURE_INFO, unique), unique);
    snprintf((char *)block + record + offsetof(ENCLOSURE_INFO, model), 64, "Talvoryn-U%02d", isInternal ? 15 : 2);
    put_int(record + offsetof(ENCLOSURE_INFO, isPseudo), isPseudo);
    put_int(record + offsetof(ENCLOSURE_INFO, isSerialized), 1);
    /* Garbage where the file form has no meaning: the reader sets these itself. */
    put_u64(record + offsetof(ENCLOSURE_INFO, diskLedSet), 0x1111);
    put_u64(record + offsetof(ENCLOSURE_INFO, pathInfo), 0x2222);
    /* With a count of 0 the offset stays zero and must come back as NULL; main checks this on the
       caches of the second node. */
    if (disks > 0) {
        put_u64(record + offsetof(ENCLOSURE_INFO, diskIds), cursor);
        /* Values derived from the index show a shifted read: index 2 must come back as 102. The
           cache ids start at 200, so the two arrays cannot be confused. */
        for (i = 0; i < disks; i++) put_int(record + cursor + 4 * (size_t)i, 100 + i);
        cursor += 4 * (size_t)disks;
    }
    if (caches > 0) {
        put_u64(record + offsetof(ENCLOSURE_INFO, cacheIds), cursor);
        for (i = 0; i < caches; i++) put_int(record + cursor + 4 * (size_t)i, 200 + i);
        cursor += 4 * (size_t)caches;
    }
    if (ports > 0) {
        put_u64(record + offsetof(ENCLOSURE_INFO, widePorts), cursor);
        for (i = 0; i < ports; i++) {
            size_t p = record + cursor + sizeof(WIDE_PORT_INFO) * (size_t)i;
            put_int(p + offsetof(WIDE_PORT_INFO, targetPhyUsage), i + 1);
            /* Differs for each port: for the second node, 0x5001438011112221 + 0x10 + 1 is
               0x5001438011112232, the value main expects at index 1. */
            put_u64(p + offsetof(WIDE_PORT_INFO, targetUnique), unique + 0x10 + (uint64_t)i);
            put_int(p + offsetof(WIDE_PORT_INFO, encPortType), 2);
            put_int(p + offsetof(WIDE_PORT_INFO, isValid), 1);
        }
        cursor += sizeof(WIDE_PORT_INFO) * (size_t)ports;
    }
    /* Points at the first HBA; the rest follow one after another, so the reader finds them by
       position. */
    if (hbas > 0) put_u64(record + offsetof(ENCLOSURE_INFO, HBAInfoList), cursor);
    for (i = 0; i < hbas; i++) {
        size_t h = record + cursor;
        put_int(h + offsetof(HBA_INFO, hostId), 6 + i);
        put_u64(h + offsetof(HBA_INFO, sasAddress), 0x500605b000a00000ull + (uint64_t)i);
        snprintf((char *)block + h + offsetof(HBA_INFO, name), 64, "host%d", 6 + i);
        put_int(h + offsetof(HBA_INFO, hbaId), 4);
        put_u64(h + offsetof(HBA_INFO, next), i + 1 < hbas ? 0xdead : 0); /* only zero or not counts */
        cursor += sizeof(HBA_INFO);
    }
    if (expanders > 0) put_u64(record + offsetof(ENCLOSURE_INFO, expanderInfoList), cursor);
    for (i = 0; i < expanders; i++) {
        size_t e = record + cursor;
        /* The first expander is the master and the others are not. */
        put_int(e + offsetof(EXPANDER_INFO, isMaster), i == 0);
        put_u64(e + offsetof(EXPANDER_INFO, sasAddress), unique + (uint64_t)i);
        snprintf((char *)block + e + offsetof(EXPANDER_INFO, devNode), 32, "sg%d", 3 + i);
        snprintf((char *)block + e + offsetof(EXPANDER_INFO, name), 64, "expander-6:%d", i);
        snprintf((char *)block + e + offsetof(EXPANDER_INFO, model), 64, "TALV-EXP");
        put_int(e + offsetof(EXPANDER_INFO, expanderId), 2);
        /* As with the HBAs, a value other than zero says that another record follows; it is not an
           offset. */
        put_u64(e + offsetof(EXPANDER_INFO, next), i + 1 < expanders ? 1 : 0);
        cursor += sizeof(EXPANDER_INFO);
    }
    /* The id has no field in the record. It closes the node, directly after the last array, and
       main reads it back with TALVEnclosureSerializedIdGet. */
    put_int(record + cursor, id);
    cursor += sizeof(int);
    used = record + cursor;
    /* The distance from this header to the following one, equal to used - header at this point.
       The last node keeps the zero that ends the list. */
    if (!last) put_u64(header + offsetof(ENCLOSURE_LIST, next), sizeof(ENCLOSURE_LIST) + cursor);
    return header;
}

/* Opening with "wb" empties an existing file, so the second write in main replaces the first
   image. */
static int write_file(const char *path, const unsigned char *data, size_t len) {
    FILE *f = fopen(path, "wb");
    if (f == NULL) return -1;
    if (fwrite(data, 1, len, f) != len) {
        fclose(f);
        return -1;
    }
    /* Buffered bytes may be written out just at this point, so the result of fclose is part of the
       result of the write. */
    return fclose(f);
}

int main(void) {
    /* An array and not a pointer to a literal, because mkdtemp writes the chosen name into it. */
    char root[] = "/tmp/talvsas-c-block-XXXXXX";
    char dir[256], file[300];
    ENCLOSURE_LIST *list = NULL;
    const ENCLOSURE_INFO *a, *b;
    int id = -1;

    /* Status 2 sets a failed setup apart from failed checks, which give 1. */
    if (mkdtemp(root) == NULL) return 2;
    snprintf(dir, sizeof dir, "%s/run", root);
    /* mkdir makes one level at a time, so the parent has to come first. */
    mkdir(dir, 0755);
    snprintf(dir, sizeof dir, "%s/run/talvsas", root);
    mkdir(dir, 0755);
    snprintf(file, sizeof file, "%s/.encList", dir);
    /* Must be set before the library is called. The path passed to it below starts at /run,
       without the temporary folder, and is looked up under this root. */
    setenv("TALVSAS_ROOT", root, 1);

    /* An internal pseudo node with 3 disks, 1 cache, 1 port, 2 HBAs, no expanders and id 0. The
       second node differs in each of these, so between them both the filled and the empty form of
       the caches, HBAs and expanders are read. */
    add_node(0, 1, 1, 0x500605b000a00000ull, 3, 1, 1, 2, 0, 0);
    add_node(1, 0, 0, 0x5001438011112221ull, 5, 0, 2, 0, 2, 7); /* 5 disks: nothing after them is aligned */
    /* The trailer follows the last node directly, copied from the library so that its version
       matches. */
    memcpy(block + used, &gEncCacheVerInfo, sizeof gEncCacheVerInfo);
    used += sizeof gEncCacheVerInfo;
    CHECK(write_file(file, block, used) == 0);

    CHECK(TALVEnclosureListGetFromFile(&list, "/run/talvsas/.encList") == 0);
    CHECK(list != NULL && list->isSerialized == 1 && list->next != NULL && list->next->next == NULL);
    /* Guards the reads below, as a failed CHECK does not stop the run. */
    if (list != NULL && list->next != NULL) {
        a = list->info;
        b = list->next->info;
        CHECK(a->isInternal == 1 && a->diskMax == 3 && a->diskIds[2] == 102 && a->cacheIds[0] == 200);
        CHECK(a->widePorts[0].targetUnique == 0x500605b000a00010ull && a->widePorts[0].targetPhyUsage == 1);
        CHECK(a->HBAInfoList != NULL && strcmp(a->HBAInfoList->name, "host6") == 0);
        CHECK(a->HBAInfoList->next != NULL && a->HBAInfoList->next->hostId == 7 && a->HBAInfoList->next->next == NULL);
        CHECK(a->expanderInfoList == NULL);
        /* The junk written by add_node must be gone. An internal node gets the HBA function here,
           and the external one is checked further down for the SES functions. */
        CHECK(a->diskLedSet == TALVEnclosureHBADiskLedSet && a->pathInfo[0] == NULL);
        CHECK(TALVEnclosureSerializedIdGet(a, &id) == 0 && id == 0);
        CHECK(b->unique == 0x5001438011112221ull && strcmp(b->model, "Talvoryn-U02") == 0);
        CHECK(b->diskMax == 5 && b->diskIds[4] == 104 && b->cacheIds == NULL && b->HBAInfoList == NULL);
        CHECK(b->widePortNumber == 2 && b->widePorts[1].targetUnique == 0x5001438011112232ull);
        CHECK(b->expanderInfoList != NULL && strcmp(b->expanderInfoList->devNode, "sg3") == 0);
        CHECK(b->expanderInfoList->next != NULL && strcmp(b->expanderInfoList->next->name, "expander-6:1") == 0);
        CHECK(b->expanderInfoList->next->next == NULL);
        CHECK(b->diskLedSet == TALVEnclosureSESDiskLedSet && b->diskLedSetAll == TALVEnclosureSESDiskLedSetAll);
        CHECK(TALVEnclosureSerializedIdGet(b, &id) == 0 && id == 7);
    }
    /* a and b point into the list, so they must not be used from here on. */
    TALVEnclosureListCacheFree(list);

    /* A disk count that no longer fits the node block: refused. */
    {
        int disks = 4;
        /* Changes the first node, which starts at offset 0 of the block, so its record lies one
           list header in. The count now says 4 while the arrays and the offset to the next node
           were laid out for 3. */
        memcpy(block + sizeof(ENCLOSURE_LIST) + offsetof(ENCLOSURE_INFO, diskMax), &disks, sizeof disks);
        CHECK(write_file(file, block, used) == 0);
        /* A start value other than NULL shows that the failed read clears the pointer; it is not
           dereferenced. */
        list = (ENCLOSURE_LIST *)1;
        CHECK(TALVEnclosureListGetFromFile(&list, "/run/talvsas/.encList") == -1 && list == NULL);
    }

    /* Removes from the inside out, since rmdir works on empty folders. dir still names run/talvsas
       here and is then rebuilt for its parent. */
    unlink(file);
    rmdir(dir);
    snprintf(dir, sizeof dir, "%s/run", root);
    rmdir(dir);
    rmdir(root);
    if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
