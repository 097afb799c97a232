/* talvsas.h - SAS enclosure management library (libtalvsas.so.1).
 *
 * Plain C99 interface. Structures below have a fixed layout: they are also the image of the
 * serialized enclosure list shared between processes, so field order and widths never change.
 * Results are 0 on success and -1 on failure unless a function says otherwise; errors are
 * recorded in the core platform library's error state (TLIBCErrGet). */

/* Contracts. Every function below is preceded by its own; what they all share is said here once.
 *
 * Errors: a failed call records a code in the thread's platform error state (TLIBCErrGet(),
 * TALVEnclosureErrorString(code) for its text): 0x0D00 bad argument (a NULL pointer, a size or an
 * index out of range), 0x0200 out of memory, 0x0100 serialization buffer too small. Many failures
 * (a missing sysfs file, a platform call that fails) are only logged, to syslog ("unit:line ...",
 * TALVSAS_LOG mirrors them), and leave the code as it was; a comment names the codes a function sets.
 *
 * Threads: every call is synchronous, runs on the caller's thread and starts none; the library
 * keeps no mutable state in memory between calls, so threads and processes may call it at once.
 * Shared files are guarded by flock locks and replaced by rename, so readers never lock. A list
 * or record is the caller's: it may be read by several threads at once, but one that a thread
 * changes (TALVEnclosureListAdd, ...Remove, ...Free, a sort function) must not be used by another
 * meanwhile.
 *
 * Waits: none unless a comment says so. Those that wait: the lock getters (up to 11 polls 1 second
 * apart, about 10 s) and every call that takes a lock through them (the index record, faulty map,
 * ID mapping, list cache and serial number cache writers, and the ordering on multipath appliances);
 * a not-ready enumeration retried up to 10 times 500 ms apart (the serialized list and the serial
 * number cache); the snapshot request's 15-second quiet period; the disk lookup's wait for its ID,
 * up to 31 lookups 2 seconds apart (about 62 s). All are scaled by TALVSAS_TIME_SCALE.
 *
 * Ownership: what a call allocates for the caller is freed with its partner: a list with
 * TALVEnclosureListFree (or the cache and snapshot frees), a record with TALVEnclosureInfoFree, a
 * catalogue row with its spec free, a lock with TALVEnclosureLockRelease, platform string lists and
 * maps with TLIBCSzListFree and TLIBCSzHashFree. Records reached through a list stay the list's.
 * Text buffers are the caller's, passed with their size; texts are copied bounded and always
 * terminated. Pointers passed in are not kept after the call.
 *
 * Paths: every path a function takes or reads is in kernel form ("/sys/...", "/run/talvsas/...")
 * and is resolved under TALVSAS_ROOT, except image files given to the firmware calls. */
#ifndef TALVSAS_H
#define TALVSAS_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define TALVSAS_API __attribute__((visibility("default")))
#else
#define TALVSAS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Upper bound of enclosure indexes and of the configured maximum enclosure count. */
#define TALV_NR_ENCLOSURE_MAX 256

/* Values of ENCLOSURE_INFO.multipathRole. */
typedef enum _TALV_SAS_ENC_TYPE {
    SINGLE_PATH = 0,     /* plain record */
    PRIMARY_PATH = 1,    /* path record of the primary path (in pathInfo of a merged record) */
    SECONDARY_PATH = 2,  /* path record of the secondary path */
    MULTIPATH_MERGED = 3 /* merged record standing for the enclosure */
} TALV_SAS_ENC_TYPE;

/* One host adapter. */
typedef struct _HBA_INFO {
    int hostId; /* SCSI host number */
    uint64_t sasAddress;
    char name[64]; /* "host%d" */
    int hbaId;     /* catalogue id, never 0 in a built list */
    struct _HBA_INFO *next;
} HBA_INFO;

/* One expander. */
typedef struct _EXPANDER_INFO {
    int isMaster; /* 1 master, 0 slave */
    uint64_t sasAddress;
    char devNode[32]; /* enclosure-services device node, used as "/dev/%s" */
    char name[64];    /* "expander-H:E" */
    char model[64];   /* "%s-%s" vendor and product */
    int expanderId;
    struct _EXPANDER_INFO *next;
} EXPANDER_INFO;

/* One wide port and where it is cabled. */
typedef struct _WIDE_PORT_INFO {
    int targetPhyUsage;    /* far wide port number 1..4; 0 far host port unknown; -1 nothing attached */
    uint64_t targetUnique; /* far side identity, 0 when nothing is attached */
    int targetPortType;    /* far port type; 2 for a host adapter */
    int encPortType;       /* 1 upstream, 2 downstream, 3 internal link; 0 until filled */
    int isValid;           /* 1 from construction */
} WIDE_PORT_INFO;

struct _TLIBC_SZLIST; /* string list of the core platform library (talvcore.h) */

struct _ENCLOSURE_INFO;
/* Per-disk LED operation: record, disk order from 1, status. */
typedef int (*TALV_DISK_LED_SET_FUNC)(struct _ENCLOSURE_INFO *pEnclosureInfo, int diskOrder, int status);
/* All-disk LED operation: record, status. */
typedef int (*TALV_DISK_LED_SET_ALL_FUNC)(struct _ENCLOSURE_INFO *pEnclosureInfo, int status);

/* One enclosure. */
typedef struct _ENCLOSURE_INFO {
    int isInternal;
    int modelId;
    int fanCount;
    int fanModuleCount;
    int powerCount;
    int diskMax;
    int widePortNumber;
    uint64_t unique;
    char model[64];
    int powerOffSupported;
    int expansionUnitFlag;
    int *diskIds; /* diskMax entries, slot i+1 -> disk ID, 0 empty */
    int cacheMax;
    int *cacheIds; /* cacheMax entries */
    HBA_INFO *HBAInfoList;
    EXPANDER_INFO *expanderInfoList;
    WIDE_PORT_INFO *widePorts; /* widePortNumber entries */
    int hostId;
    int chainId;
    int isPseudo;
    TALV_DISK_LED_SET_FUNC diskLedSet;
    TALV_DISK_LED_SET_ALL_FUNC diskLedSetAll;
    int multipathRole;                   /* TALV_SAS_ENC_TYPE */
    int pathCount;                       /* merged record: 1 or 2 */
    struct _ENCLOSURE_INFO *pathInfo[2]; /* merged record: the path records */
    int isSerialized;
} ENCLOSURE_INFO;

/* One list node. */
typedef struct _ENCLOSURE_LIST {
    ENCLOSURE_INFO *info;
    struct _ENCLOSURE_LIST *next;
    int notReady;     /* 1 when enumeration could not read everything */
    int isSerialized; /* 1 when the whole list is one serialized block */
} ENCLOSURE_LIST;

/* Catalogue row of an enclosure model (fresh copy; free with TALVEnclosureModelSpecFree). */
typedef struct _ENCLOSURE_MODEL_SPEC {
    int fanCount;
    int fanModuleCount;
    int expansionUnitFlag;
    int powerCount;
    int powerOffSupported;
    int diskMax;
    int widePortNumber;
    int modelId;
    const char *modelName; /* constant text, never freed */
    int isInternal;
    int cacheMax;
} ENCLOSURE_MODEL_SPEC;

/* Catalogue row of an expander chip (free with TALVEnclosureExpanderSpecFree). */
typedef struct _EXPANDER_SPEC {
    int phyCount;
    int fanCount;
    int fanModuleCount;
    int expansionUnitFlag;
    int powerCount;
    int powerOffSupported;
    int diskMax;
    int widePortNumber;
    int expanderId;
    const char *modelName;
    int isInternal;
    int diskOrderCount;
    int cacheMax;
    uint64_t requiredFirmwareVersion; /* 0: any revision */
    int *phyUsage;                    /* phyCount entries */
    int *diskOrder;                   /* diskOrderCount entries */
    int *encPortType;                 /* widePortNumber entries */
} EXPANDER_SPEC;

/* Catalogue row of a host adapter (free with TALVEnclosureHostControllerSpecFree). */
typedef struct _HOST_CONTROLLER_SPEC {
    int phyCount;
    int diskMax;
    int widePortNumber;
    int diskPhyNumber;
    int hbaId;
    const char *boardName;
    const char *firmwareVersion;
    int *phyUsage;     /* phyCount entries */
    int multipathRole; /* 1 primary, 2 secondary */
    int *widePortIdx;  /* one entry, or NULL without an external port */
} HOST_CONTROLLER_SPEC;

/* Trailer of every serialized list: identifies the layout. */
typedef struct _ENC_CACHE_VER_INFO {
    char magic[8];        /* "TaLvOrYn", no terminator */
    int version[3];       /* 0, 624, 2 */
    char reverseMagic[8]; /* "nYrOvLaT" */
    int spare;
} ENC_CACHE_VER_INFO;

TALVSAS_API extern const ENC_CACHE_VER_INFO gEncCacheVerInfo;

/* ---- error texts ---- */
/* A short readable text for an error code of the platform error state (what TLIBCErrGet() returns
 * after a failed call): "no error" for 0, "unknown error" for a code the system does not record.
 * Never NULL; the text is static and must not be freed. */
TALVSAS_API const char *TALVEnclosureErrorString(int code);

/* ---- records and lists ---- */
/* New record of model modelId, sized from its catalogue row (diskIds, cacheIds and widePorts
 * allocated, ports valid). 0 with *ppEnclosureInfo set (the caller frees it with
 * TALVEnclosureInfoFree); -1 with 0x0D00 for a NULL ppEnclosureInfo, the catalogue's failure for
 * an unknown model, or 0x0200. No waits. */
TALVSAS_API int TALVEnclosureInfoInit(ENCLOSURE_INFO **ppEnclosureInfo, int modelId);
/* Frees a record with its arrays, expander and host adapter lists and path records. NULL is
 * accepted. Not for a record of a serialized list (free the list instead). */
TALVSAS_API void TALVEnclosureInfoFree(ENCLOSURE_INFO *pEnclosureInfo);
/* Frees every EXPANDER_INFO node along next. NULL is accepted. */
TALVSAS_API void TALVEnclosureExpanderListFree(EXPANDER_INFO *pExpanderInfo);
/* Frees every HBA_INFO node along next. NULL is accepted. */
TALVSAS_API void TALVEnclosureHBAListFree(HBA_INFO *pHBAInfo);
/* New empty list node (info NULL). 0 with *ppEnclosureList set (freed with
 * TALVEnclosureListFree); -1 with 0x0D00 for NULL, 0x0200 out of memory. */
TALVSAS_API int TALVEnclosureListInit(ENCLOSURE_LIST **ppEnclosureList);
/* Appends pNode to the list *ppHead (an empty list becomes pNode); the list takes the node.
 * 0; -1 (logged, no error code) when either is NULL. Not thread-safe on one list. */
TALVSAS_API int TALVEnclosureListAdd(ENCLOSURE_LIST **ppHead, ENCLOSURE_LIST *pNode);
/* Unlinks pNode from *ppHead without freeing it (the caller owns it again). 0, also when the node
 * is not in the list; -1 (logged, no error code) when ppHead, *ppHead or pNode is NULL. */
TALVSAS_API int TALVEnclosureListRemove(ENCLOSURE_LIST **ppHead, ENCLOSURE_LIST *pNode);
/* Frees every node and its record, of an ordinary list or of a serialized block alike. NULL is
 * accepted. The partner of TALVEnclosureListEnum and TALVEnclosureEnumByValidLink. */
TALVSAS_API void TALVEnclosureListFree(ENCLOSURE_LIST *pEnclosureList);
/* The record of the list whose unique is `unique`: 0 with *ppEnclosureInfo set, or NULL when no
 * record matches; -1 with 0x0D00 for a NULL list or out, or a unique of 0. The record stays the
 * list's. */
TALVSAS_API int TALVEnclosureGet(ENCLOSURE_LIST *pEnclosureList, ENCLOSURE_INFO **ppEnclosureInfo, uint64_t unique);
/* The first head-unit record (isInternal non-zero): 0 with it, or with NULL when there is none;
 * -1 with 0x0D00 for a NULL list or out. The record stays the list's. */
TALVSAS_API int TALVEnclosureGetInternal(ENCLOSURE_LIST *pEnclosureList, ENCLOSURE_INFO **ppEnclosureInfo);
/* The record holding disk ID diskId in a disk or cache slot: 0 with it; -1 when none does (no
 * error code); -1 with 0x0D00 for a NULL list or out or a diskId of 0. The record stays the list's. */
TALVSAS_API int TALVEnclosureGetByDiskId(ENCLOSURE_LIST *pEnclosureList, ENCLOSURE_INFO **ppEnclosureInfo, int diskId);
/* The record's isInternal (1 head unit, 0 expansion unit); -1 with 0x0D00 for NULL. */
TALVSAS_API int TALVEnclosureIsInternal(const ENCLOSURE_INFO *pEnclosureInfo);
/* The record's fanCount; -1 with 0x0D00 for NULL. */
TALVSAS_API int TALVEnclosureFanCount(const ENCLOSURE_INFO *pEnclosureInfo);
/* The record's fanModuleCount; -1 with 0x0D00 for NULL. */
TALVSAS_API int TALVEnclosureFanModuleCount(const ENCLOSURE_INFO *pEnclosureInfo);
/* 1 when the record's fanModuleCount is above 0, else 0; 0 with 0x0D00 for NULL. */
TALVSAS_API int TALVEnclosureIsFanModulized(const ENCLOSURE_INFO *pEnclosureInfo);
/* The record's powerCount (power supplies); -1 with 0x0D00 for NULL. */
TALVSAS_API int TALVEnclosurePowerCountGet(const ENCLOSURE_INFO *pEnclosureInfo);
/* The record's diskMax (slots); -1 with 0x0D00 for NULL. */
TALVSAS_API int TALVEnclosureMaxDiskGet(const ENCLOSURE_INFO *pEnclosureInfo);
/* The record's cacheMax (cache slots); -1 with 0x0D00 for NULL. */
TALVSAS_API int TALVEnclosureMaxCacheGet(const ENCLOSURE_INFO *pEnclosureInfo);
/* The record's widePortNumber; -1 with 0x0D00 for NULL. */
TALVSAS_API int TALVEnclosurePortCountGet(const ENCLOSURE_INFO *pEnclosureInfo);
/* 0 with *pUnique the record's unique (its SAS address); -1 with 0x0D00 when either is NULL. */
TALVSAS_API int TALVEnclosureUniqueGet(const ENCLOSURE_INFO *pEnclosureInfo, uint64_t *pUnique);
/* 0 with *pChainId the record's chainId; -1 with 0x0D00 when either is NULL. */
TALVSAS_API int TALVEnclosureChainIdGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pChainId);
/* Copies the record's model text into szBuf (size bytes, always terminated). 0; -1 with 0x0D00
 * for a NULL record or buffer. */
TALVSAS_API int TALVEnclosureModelGet(const ENCLOSURE_INFO *pEnclosureInfo, char *szBuf, int size);
/* Copies the record's model text without its maker prefix ("U06" for "Talvoryn-U06") into
 * szBuf (size bytes, terminated). 0; -1 with 0x0D00 for a NULL record or buffer or a negative size. */
TALVSAS_API int TALVEnclosureModelWithoutTalvPrefixGet(const ENCLOSURE_INFO *pEnclosureInfo, char *szBuf, int size);
/* 1 when disk ID diskId sits in one of the record's cache slots, else 0 (also for NULL, without
 * an error code). */
TALVSAS_API int TALVEnclosureIsDiskCache(const ENCLOSURE_INFO *pEnclosureInfo, int diskId);
/* Copies the cacheMax cache-slot disk IDs in slot order into cacheIds (length entries, at least
 * cacheMax). 0; -1 without an error code when the record has no cache slot; -1 with 0x0D00 for a
 * NULL record or array or a length below cacheMax. */
TALVSAS_API int TALVEnclosureCacheIdEnum(const ENCLOSURE_INFO *pEnclosureInfo, int *cacheIds, int length);
/* Copies the record's widePortNumber wide-port entries into ports (length entries, at least
 * widePortNumber). 0 (at once when there are none); -1 with 0x0D00 for a NULL record or array or a
 * length below widePortNumber. */
TALVSAS_API int TALVEnclosureWidePortInfoGet(const ENCLOSURE_INFO *pEnclosureInfo, WIDE_PORT_INFO *ports, int length);

/* ---- enclosure model catalogue ---- */
/* A fresh copy of the catalogue row of model modelId: 0 with *ppSpec set (freed with
 * TALVEnclosureModelSpecFree; modelName is constant text), or -1 for an unknown id or NULL
 * (0x0D00) or out of memory (0x0200). */
TALVSAS_API int TALVEnclosureModelSpecGet(int modelId, ENCLOSURE_MODEL_SPEC **ppSpec);
/* Frees a model row (not its name text). NULL is accepted. */
TALVSAS_API void TALVEnclosureModelSpecFree(ENCLOSURE_MODEL_SPEC *pSpec);
/* Copies the model name of modelId into szBuf (size bytes, terminated). 0; -1 for an unknown id
 * or a NULL buffer. */
TALVSAS_API int TALVEnclosureModelNameGetByID(int modelId, char *szBuf, unsigned int size);
/* The diskMax of model modelId, or -1 when the id has no row. */
TALVSAS_API int TALVEnclosureModelMaxDiskGet(int modelId);
/* The configured maximum enclosure count ("sas_enclosure_max" in /etc.defaults/talvinfo.conf,
 * at most TALV_NR_ENCLOSURE_MAX), or 0 when it is missing or unreadable. Reads the file each call. */
TALVSAS_API int TALVEnclosureEncMaxGet(void);

/* ---- expander catalogue and phy mapping ---- */
/* A fresh copy of the catalogue row of expander chip expanderId with its arrays: 0 with *ppSpec
 * set (freed with TALVEnclosureExpanderSpecFree), or -1 for an unknown id, NULL (0x0D00) or out
 * of memory (0x0200). */
TALVSAS_API int TALVEnclosureExpanderSpecGet(int expanderId, EXPANDER_SPEC **ppSpec);
/* Frees an expander row with its phyUsage, diskOrder and encPortType arrays. NULL is accepted. */
TALVSAS_API void TALVEnclosureExpanderSpecFree(EXPANDER_SPEC *pSpec);
/* The targetPhyUsage code of phy `phy` of expander chip expanderId, or -1 for an unknown id or
 * a phy out of range. */
TALVSAS_API int TALVEnclosureExpanderPhyMapping(int expanderId, int phy);
/* The enclosure-services element index (from 1) of slot `order` (from 1) of expander chip
 * expanderId, or -1 for an unknown id or slot. */
TALVSAS_API int TALVEnclosureDiskOrderToArrayElementIndex(int expanderId, int order);
/* The enclosure model id headed by master expander chip expanderId, or 0 for an id outside the
 * map (negative ids included). */
TALVSAS_API int TALVEnclosureModelIdFromExpanderIDGet(int expanderId);

/* ---- host controller catalogue ---- */
/* A fresh copy of the catalogue row of host adapter hbaId: 0 with *ppSpec set (freed with
 * TALVEnclosureHostControllerSpecFree), or -1 for an unknown id, NULL (0x0D00) or out of memory
 * (0x0200). */
TALVSAS_API int TALVEnclosureHostControllerSpecGet(int hbaId, HOST_CONTROLLER_SPEC **ppSpec);
/* Frees a host adapter row with its phyUsage and widePortIdx arrays. NULL is accepted. */
TALVSAS_API void TALVEnclosureHostControllerSpecFree(HOST_CONTROLLER_SPEC *pSpec);
/* The targetPhyUsage code of phy `phy` of host adapter hbaId, or -1 for an unknown id or phy. */
TALVSAS_API int TALVEnclosureHostControllerPhyMapping(int hbaId, int phy);
/* The head model id whose bays hang on host adapter hbaId, or 0 for an id outside the map. */
TALVSAS_API int TALVEnclosureModelIdFromHBAIDGet(int hbaId);

/* ---- serialized list, list cache, snapshot and link record check ---- */
/* The address of gEncCacheVerInfo, the trailer this build writes and accepts. Never NULL; not
 * to be freed. */
TALVSAS_API const ENC_CACHE_VER_INFO *TALVEnclosureCacheVerInfoGet(void);
/* 0 when the 32 bytes at pEncCacheVerInfo equal gEncCacheVerInfo, else a non-zero memcmp result
 * (a file of another layout). The caller passes 32 readable bytes. */
TALVSAS_API int TALVEnclosureCacheVerInfoCmp(const ENC_CACHE_VER_INFO *pEncCacheVerInfo);
/* Writes the list as one block (in-process form, trailer last) at the start of pBuf: the block
 * length, or -1 (0x0100 when len is too small for it, 0x0D00 for bad arguments). pBuf stays the
 * caller's; the list is only read. */
TALVSAS_API int TALVEnclosureListSerialization(const ENCLOSURE_LIST *pList, void *pBuf, unsigned int len);
/* Enumerates and orders (TALVEnclosureEnumByValidLink) and serializes the list into a new
 * malloc block: the block length with *ppBlock set (freed with TALVEnclosureListFree), or -1.
 * Waits: a list that is not ready is enumerated again up to 9 times, 500 ms apart (4.5 s), then
 * taken as it is; plus the index lock waits of the ordering on multipath appliances. */
TALVSAS_API int TALVEnclosureSerializedListGet(ENCLOSURE_LIST **ppBlock);
/* In place, in-process form to file form (links become offsets): 0, or -1 for NULL or a list
 * that is not a serialized block. The block is then no list until converted back. */
TALVSAS_API int TALVEnclosureListTransferToWrite(ENCLOSURE_LIST *pBlock);
/* In place, file form to in-process form: 0, or -1 for NULL. It trusts the block's offsets;
 * readers of files bound them by the length read (TALVEnclosureListGetFromFile does). */
TALVSAS_API int TALVEnclosureListTransferFromRead(ENCLOSURE_LIST *pBlock);
/* The enclosure ID of a record, exactly as TALVEnclosureIdGet. */
TALVSAS_API int TALVEnclosureSerializedIdGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pId);
/* Publishes the ordered list in "/run/talvsas/.encList" (a temporary file under the publisher
 * lock, synced and renamed; on multipath appliances first saved to /var/lib/talvsas/.encList):
 * 0, or -1 with the previous cache kept. Waits: the serialized list's retries (up to 4.5 s), the
 * publisher lock (up to 11 polls 1 s apart), the ordering's index lock. */
TALVSAS_API int TALVEnclosureListCacheUpdate(void);
/* The published list (publishing it first when missing), or a fresh ordered enumeration when the
 * file belongs to another layout (the file is left alone): 0 with *ppList (NULL for no
 * enclosure), freed with TALVEnclosureListCacheFree; -1 on failure. Reading takes no lock; a
 * missing file costs a publication (see TALVEnclosureListCacheUpdate). */
TALVSAS_API int TALVEnclosureListCacheGet(ENCLOSURE_LIST **ppList);
/* Frees a list of TALVEnclosureListCacheGet: 0. NULL is accepted. */
TALVSAS_API int TALVEnclosureListCacheFree(ENCLOSURE_LIST *pList);
/* Reads the serialized list file szPath (kernel form, under the root), checking every offset,
 * count and text against the length read: 0 with the list in *ppList (freed with
 * TALVEnclosureListFree), or a fresh ordered enumeration when the file's trailer differs; -1 with
 * *ppList NULL on a missing, damaged or oversized file. Takes no lock. */
TALVSAS_API int TALVEnclosureListGetFromFile(ENCLOSURE_LIST **ppList, const char *szPath);
/* Snapshot refresh of "/run/talvsas/.encSnapShot": at once when immediate is non-zero;
 * otherwise stamps the request time and returns after a quiet period of 15 seconds, refreshing
 * only when no later request arrived meanwhile. Blocks the caller for the 15 s (scaled by
 * TALVSAS_TIME_SCALE); the time file is locked only to stamp and read it. Failures are logged. */
TALVSAS_API void TALVEnclosureListSnapShotCtrl(int immediate);
/* Writes the snapshot at once from a fresh ordered enumeration (temporary file, rename): 0, or
 * -1 with the previous snapshot kept. */
TALVSAS_API int TALVEnclosureListShapShotUpdate(void);
/* The published list "/run/talvsas/.encList" when there is one, read as TALVEnclosureListCacheGet
 * reads it but never published first: 0 with a list (free it with TALVEnclosureListCacheFree), or
 * -1 with *ppList NULL when none is published or it cannot be read. No lock, no wait. */
TALVSAS_API int TALVEnclosureListPublishedGet(ENCLOSURE_LIST **ppList);
/* The last snapshot, exactly TALVEnclosureListGetFromFile(ppList, "/run/talvsas/.encSnapShot");
 * free it with TALVEnclosureListSnapShotFree. */
TALVSAS_API int TALVEnclosureListSnapShotGet(ENCLOSURE_LIST **ppList);
/* Frees a list of TALVEnclosureListSnapShotGet: 0. NULL is accepted. */
TALVSAS_API int TALVEnclosureListSnapShotFree(ENCLOSURE_LIST *pList);
/* 1 when (aSec, aNsec) is earlier than (bSec, bNsec), else 0. Pure. */
TALVSAS_API int lessThan(int64_t aSec, int64_t aNsec, int64_t bSec, int64_t bNsec);
/* Start-up check of the saved topology: restores the working copy of the index record from the
 * persistent copy when every enclosure published last is cabled as it was, else forgets both
 * copies. 0, or -1 on a failure (record forgotten too). Run once per boot before other users of
 * the record (talvsas boot does); takes the index lock (up to 11 polls 1 s apart). */
TALVSAS_API int TALVEnclosureListRecordCheck(void);

/* ---- sysfs access ---- */
/* The first line of file szPath (kernel form, under the root), trailing line feeds and blanks
 * removed, into szBuf (size bytes, terminated): 0, or -1 for a missing or unreadable file or bad
 * arguments (0x0D00). */
TALVSAS_API int TALVEnclosureFileContentGet(const char *szPath, char *szBuf, int size);
/* 0 with *pSasAddress the hexadecimal SAS address read from file szPath; -1 for a missing file, a
 * text that is not one whole 64-bit number, or bad arguments (0x0D00). */
TALVSAS_API int TALVEnclosureSASAddressGet(const char *szPath, uint64_t *pSasAddress);
/* The appliance's hardware version text ("/proc/sys/kernel/talv_hw_version") into szBuf (size
 * bytes, terminated): 0 or -1. */
TALVSAS_API int TALVEnclosureHWVersionGet(char *szBuf, int size);
/* The name of the device expander szExpanderName hangs off ("hostN" or "expander-H:E") into
 * szBuf: 0, or -1 (also for an unsafe name). */
TALVSAS_API int TALVEnclosureUpperLayerDeviceNameGet(const char *szExpanderName, char *szBuf, int size);
/* 1 when SCSI host hostNo sits behind a PCI extension slot listed in
 * "/etc.defaults/extensionPorts", else 0 (also on failure). */
TALVSAS_API int TALVEnclosureHostIsOnPCIExtension(int hostNo);
/* The number of SAS expanders the kernel shows; 0 when none or on failure. */
TALVSAS_API int TALVEnclosureCount(void);

/* ---- expander identification ---- */
/* The expander's vendor and product texts joined by "-" into szBuf (size bytes): 0, or -1 (no
 * log). */
TALVSAS_API int TALVEnclosureExpanderModelGet(const char *szExpanderName, char *szBuf, int size);
/* The catalogue id of expander szExpanderName when it is a master expander of a catalogued chip,
 * else 0 (also on failure). */
TALVSAS_API int TALVMasterExpanderModelIdGet(const char *szExpanderName);
/* The catalogue id of expander szExpanderName when it is a slave expander, else 0 (also on
 * failure). */
TALVSAS_API int TALVSlaveExpanderModelIdGet(const char *szExpanderName);
/* The master id of the expander, or when that is 0 its slave id. */
TALVSAS_API int TALVAlExpanderModelIdGet(const char *szExpanderName);
/* Fills the caller's node pExpanderInfo (name, SAS address, device node, model, id; isMaster as
 * given): 0, or -1. next is left alone. */
TALVSAS_API int TALVEnclosureExpanderInfoGet(const char *szExpanderName, EXPANDER_INFO *pExpanderInfo, int isMaster);

/* ---- host controller identification ---- */
/* Appends "hostN" for every SAS host adapter to *ppList (a list of TLIBCSzListAlloc, which the
 * caller frees with TLIBCSzListFree): 0, or -1. */
TALVSAS_API int SASHostEnum(struct _TLIBC_SZLIST **ppList);
/* The board name of SCSI host szHostName ("hostN") into szBuf (size bytes): 0, or -1. */
TALVSAS_API int TALVEnclosureHostControllerModelGet(const char *szHostName, char *szBuf, int size);
/* The HBA id (catalogue row) of host szHostName on this appliance, or 0 when the adapter is not
 * catalogued for it or on failure. */
TALVSAS_API int TALVEnclosureHostControllerModelIdGet(const char *szHostName);
/* The firmware text SCSI host szHostName ("hostN") reports (its version_fw attribute, as the
 * kernel shows it) into szBuf (size bytes, terminated): 0, or -1 when it cannot be read; 0x0D00
 * for NULL, a size below 1 or a name that is not one path component. No waits. */
TALVSAS_API int TALVEnclosureHostControllerFirmwareGet(const char *szHostName, char *szBuf, int size);
/* The SAS address of SCSI host szHostName (host_sas_address) into *pSasAddress: 0, or -1 when it
 * cannot be read; 0x0D00 for NULL or a name that is not one path component. No waits. */
TALVSAS_API int TALVEnclosureHostSASAddressGet(const char *szHostName, uint64_t *pSasAddress);
/* Appends the name of every SAS expander the kernel shows ("expander-H:N", enclosure services or
 * not), in name order, to *ppList (a list of TLIBCSzListAlloc, freed by the caller with
 * TLIBCSzListFree): 0 (also when there is no expander class), or -1 (0x0D00 for NULL). No waits. */
TALVSAS_API int SASExpanderEnum(struct _TLIBC_SZLIST **ppList);
/* The SAS address of expander szExpanderName into *pSasAddress: 0, or -1 when it cannot be read;
 * 0x0D00 for NULL or a name that is not one path component. No waits. */
TALVSAS_API int TALVEnclosureExpanderSASAddressGet(const char *szExpanderName, uint64_t *pSasAddress);

/* ---- enumeration ---- */
struct _TALV_SMP_PHY; /* phy table entry of the disk-map library (talvdiskmap.h) */
/* The whole topology in discovery order, one record per enclosure (head unit first when its bays
 * hang on host adapters; multipath enclosures merged): 0 with *ppEncList (NULL for no enclosure),
 * freed with TALVEnclosureListFree; -1 with *ppEncList NULL and nothing left allocated. Every node
 * carries notReady 1 when some disk or port could not be read: free it and enumerate again. No
 * waits; reads each sysfs attribute, SMP table and services node once. */
TALVSAS_API int TALVEnclosureListEnum(ENCLOSURE_LIST **ppEncList);
/* The head unit's record of host-attached bays: 0 with *ppEnclosureInfo (freed with
 * TALVEnclosureInfoFree), 0 with NULL without catalogued adapters, -1 on failure (out not written). */
TALVSAS_API int TALVEnclosurePseudoEncInfoGet(ENCLOSURE_INFO **ppEnclosureInfo);
/* Fills disks and wide ports of every record from the host adapters' phys: 0; -1 (logged, no
 * error code) for a NULL argument. Sets *pNotReady to 1 when a status read fails; never clears it. */
TALVSAS_API int TALVEnclosuretHBADiskAndPortInfoFill(ENCLOSURE_LIST *pEncList, int *pNotReady);
/* Fills disks, cache slots and wide ports of every record from its expanders' phy tables: 0; -1
 * with 0x0D00 for a NULL argument. Sets *pNotReady to 1 when a read fails; never clears it. */
TALVSAS_API int TALVEnclosuretExpanderDiskAndPortInfoFill(ENCLOSURE_LIST *pEncList, int *pNotReady);
/* 0 with *pDiskId the N of the "sasN" disk found in sysfs path szDiskPath; -1 otherwise. */
TALVSAS_API int TALVEnclosureDiskIdGetByPath(const char *szDiskPath, int *pDiskId);
/* 0 with *pCode the targetPhyUsage code of the phy of pPhys (expander chip expanderId) that the
 * disk at szDiskPath is attached to; -1 otherwise. */
TALVSAS_API int TALVEnclosureDiskIdxGetByPath(const char *szDiskPath, const struct _TALV_SMP_PHY *pPhys, int *pCode,
                                              int expanderId);
/* Replaces the two path records of each enclosure seen over two paths (equal unique) by one
 * merged record holding both (pathInfo), in place: 0 or -1. */
TALVSAS_API int TALVEnclosureMultipathEnclosureMerge(ENCLOSURE_LIST **ppEncList);
/* 1 found through a primary-path adapter, 0 a secondary one, -1 failure. */
TALVSAS_API int TALVEnclosureMultipathPrimaryCheck(const ENCLOSURE_INFO *pEnclosureInfo);

/* ---- disk LEDs ---- */
/* status: 0, 1 or 2; "order" is the slot number from 1. */
/* Slot `order` (from 1) to LED status 0 off, 1 on, 2 fault, through the record's diskLedSet slot
 * (enclosure services or the disk driver's ioctl): its result; -1 for an empty slot, 0x0D00 for
 * NULL. */
TALVSAS_API int TALVEnclosureDiskLedSet(ENCLOSURE_INFO *pEnclosureInfo, int order, int status);
/* Every slot to `status` through the record's diskLedSetAll slot: its result; -1 for an empty
 * slot, 0x0D00 for NULL. */
TALVSAS_API int TALVEnclosureDiskLedSetAll(ENCLOSURE_INFO *pEnclosureInfo, int status);
/* As TALVEnclosureDiskLedSet, with the stronger forced code on models that have one. */
TALVSAS_API int TALVEnclosureDiskLedSetForce(ENCLOSURE_INFO *pEnclosureInfo, int order, int status);
/* As TALVEnclosureDiskLedSetAll, with the forced code on models that have one. */
TALVSAS_API int TALVEnclosureDiskLedSetAllForce(ENCLOSURE_INFO *pEnclosureInfo, int status);
/* Slot `order` to `status` through the record's enclosure-services expander: 0 or -1 (0x0D00
 * for NULL or a slot out of range). */
TALVSAS_API int TALVEnclosureSESDiskLedSet(ENCLOSURE_INFO *pEnclosureInfo, int order, int status);
/* As TALVEnclosureSESDiskLedSet, forced on models that have a forced code. */
TALVSAS_API int TALVEnclosureSESDiskLedSetForce(ENCLOSURE_INFO *pEnclosureInfo, int order, int status);
/* TALVEnclosureSESDiskLedSet for slots 1..diskMax in order; stops at the first failure. */
TALVSAS_API int TALVEnclosureSESDiskLedSetAll(ENCLOSURE_INFO *pEnclosureInfo, int status);
/* TALVEnclosureSESDiskLedSetForce for slots 1..diskMax in order; stops at the first failure. */
TALVSAS_API int TALVEnclosureSESDiskLedSetAllForce(ENCLOSURE_INFO *pEnclosureInfo, int status);
/* Slot `order` of a host-attached record through the disk driver (ioctl 0x1293 on
 * "/dev/sasN"): 0, or -1 (0x0D00 for NULL). */
TALVSAS_API int TALVEnclosureHBADiskLedSet(ENCLOSURE_INFO *pEnclosureInfo, int order, int status);
/* Every occupied slot of a host-attached record through the disk driver; 0 for a valid record
 * (slot failures are logged), -1 with 0x0D00 for NULL. */
TALVSAS_API int TALVEnclosureHBADiskLedSetAll(ENCLOSURE_INFO *pEnclosureInfo, int status);

/* Every slot of the head unit's own bays to `status`, from a fresh enumeration: 0 or -1. */
TALVSAS_API int TALVEnclosureDiskLedSetHostAll(int status);
/* Slot `order` (from 1) of the head unit's own bays to `status`: 0 or -1. */
TALVSAS_API int TALVEnclosureDiskLedSetHostSingle(int order, int status);

/* ---- disk power, power off, firmware and configuration images ---- */
/* powerStatus 0 or 1. One slot: the enclosure-services result (0 switched, 1 switched without a
 * pause needed, negative failed), or -1. */
TALVSAS_API int TALVEnclosureSESDiskPowerSet(const ENCLOSURE_INFO *pEnclosureInfo, int order, int powerStatus);
/* Every slot in order, pausing `interval` tenths of a second after each switched disk; verbose 1
 * logs each failing slot. 1 when the model has no disk power control, 0 all slots handled, -1 a
 * slot failed or the slot count was unreadable. Prints one line on standard output. */
TALVSAS_API int TALVEnclosureEnclosureDiskPowerSet(const ENCLOSURE_INFO *pEnclosureInfo, int powerStatus, int interval,
                                                   int verbose);
/* Every enclosure of a fresh enumeration at once, one child process each (a negative interval
 * means 5). Waits only for its own children. 0 when every child succeeded, else -1. */
TALVSAS_API int TALVEnclosureAllDiskPowerSet(int powerStatus, int interval);
/* Asks the enclosure to switch itself off through its handler expander: 0 or -1 (0x0D00 for
 * NULL). Nothing is undone. */
TALVSAS_API int TALVEnclosurePowerOffRequest(const ENCLOSURE_INFO *pEnclosureInfo);
/* Every expansion unit of the validated chain (TALVEnclosureEnumByValidLink) in chain order; stops
 * at the first unit that fails or does not support the request (the units before it stay off). 0
 * when all accepted it, else -1. */
TALVSAS_API int TALVEnclosurePowerOffTaskMarrowfen(void);
/* `file` names a regular readable image file (the caller's own path, not under the root).
 * Firmware: every expander of the enclosure in list order (stops at the first failure), or one
 * expander. Configuration: the enclosure's handler expander, or one expander. */
/* Sends firmware image `file` (a regular readable file, the caller's own path, not under the root)
 * to every expander of the record in list order; stops at the first failure. 0; -1 (0x0D00 for a
 * NULL argument). Blocks for the downloads. */
TALVSAS_API int TALVEnclosureFirmwareUpdate(const ENCLOSURE_INFO *pEnclosureInfo, const char *file);
/* Sends firmware image `file` to the one expander `expander` (an unsafe device node name is
 * refused): 0, or -1 (0x0D00 for a NULL argument). */
TALVSAS_API int TALVExpanderFirmwareUpdate(const EXPANDER_INFO *expander, const char *file);
/* Sends configuration image `file` to the record's handler expander: 0, or -1 (0x0D00 for a NULL
 * argument). */
TALVSAS_API int TALVEnclosureConfigUpdate(const ENCLOSURE_INFO *pEnclosureInfo, const char *file);
/* Sends configuration image `file` to the one expander `expander`: 0, or -1 (0x0D00 for a NULL
 * argument). */
TALVSAS_API int TALVExpanderConfigUpdate(const EXPANDER_INFO *expander, const char *file);

/* ---- serial number cache ---- */
/* Serial number of type 1 chassis or 2 module from "/run/talvsas/enc_sn_cache" (read without a
 * lock); a missing file or key rebuilds the cache once (TALVEnclosureSnCacheUpdate, with its
 * waits). 0 with the number in buf (size bytes, terminated), or -1 (0x0D00 for bad arguments). */
TALVSAS_API int TALVEnclosureGetSNFromCache(const ENCLOSURE_INFO *pEnclosureInfo, char *buf, int size, int type);
/* TALVEnclosureGetSNFromCache with type 1 (chassis). */
TALVSAS_API int TALVEnclosureGetChassisSNFromCache(const ENCLOSURE_INFO *pEnclosureInfo, char *buf, int size);
/* TALVEnclosureGetSNFromCache with type 2 (module). */
TALVSAS_API int TALVEnclosureGetModuleSNFromCache(const ENCLOSURE_INFO *pEnclosureInfo, char *buf, int size);
/* Rebuilds the cache from the validated list and renames it into place; rebuilds of several
 * processes take turns on a lock file, and every failure keeps the previous cache (logged). Waits:
 * the lock (up to 11 polls 1 s apart), a not-ready list enumerated again up to 9 times 500 ms
 * apart, each value read up to 11 times 20 ms apart. */
TALVSAS_API void TALVEnclosureSnCacheUpdate(void);
/* Reads one value (up to 11 tries 20 ms apart) and writes it to the cache's temporary file: 0 or
 * -1. For the rebuild, which holds the lock. */
TALVSAS_API int TALVEnclosureSetSnToCache(const ENCLOSURE_INFO *pEnclosureInfo, int type);
/* 1 when the model carries a chassis serial number, else 0 (also for NULL). */
TALVSAS_API int TALVEnclosureChassisSnExist(const ENCLOSURE_INFO *pEnclosureInfo);
/* The module serial number from the vital product data of the record's handler expander (read
 * with /usr/talv/sbin/sg_vpd through a pipe, no shell) into buf; size must be above 32. 0 or -1. */
TALVSAS_API int TALVEnclosureModuleSerialNumGet(const ENCLOSURE_INFO *pEnclosureInfo, char *buf, int size);
/* The module serial number of the expander whose device node is devNode ("sgN"; an unsafe name is
 * refused) into buf (size above 32): 0 or -1. */
TALVSAS_API int TALVModuleSerialNumGetByExpanderDevNode(const char *devNode, char *buf, int size);

/* ---- enclosure services ---- */
/* "/dev/" plus the device node of the record's first master expander. */
TALVSAS_API int TALVEnclosureHandlerSelect(const ENCLOSURE_INFO *pEnclosureInfo, char *szPath, int size);
/* One call into the enclosure-services library on the record's handler device; values and their
 * units are that library's. Arrays hold at least fanCount (powerCount) entries. */
/* 0 with *pLocation the board location the enclosure services report; -1 (0x0D00 for NULL). */
TALVSAS_API int TALVEnclosureBoardLocGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pLocation);
/* 0 with *pState the button state code; -1 (0x0D00 for NULL). */
TALVSAS_API int TALVEnclosureButtonDetectGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pState);
/* Mutes the buzzer, first and second passed as they are: 0 or -1; the head unit refuses (-1). */
TALVSAS_API int TALVEnclosureBuzzerMute(const ENCLOSURE_INFO *pEnclosureInfo, int first, int second);
/* Turns the front display off: 0 or -1; the head unit refuses (-1). */
TALVSAS_API int TALVEnclosureDisplayDisable(const ENCLOSURE_INFO *pEnclosureInfo);
/* Reads at most len bytes into szBuf; pOut is passed to the enclosure-services library as is. */
TALVSAS_API int TALVEnclosureEepromStrGet(const ENCLOSURE_INFO *pEnclosureInfo, char *szBuf, int len, int *pOut);
/* Writes len bytes of szStr to the EEPROM string: 0 or -1 (0x0D00 for NULL). */
TALVSAS_API int TALVEnclosureEepromStrSet(const ENCLOSURE_INFO *pEnclosureInfo, const char *szStr, int len);
/* The speed level of every fan into speeds (count entries, at least fanCount): 0 or -1 (0x0D00
 * for NULL or a short array); the head unit refuses (-1). */
TALVSAS_API int TALVEnclosureFanSpeedGet(const ENCLOSURE_INFO *pEnclosureInfo, int *speeds, int count);
/* The speed of every fan in RPM into rpms (count at least fanCount): 0 or -1; the head unit
 * refuses (-1). */
TALVSAS_API int TALVEnclosureFanSpeedRPMGet(const ENCLOSURE_INFO *pEnclosureInfo, int *rpms, int count);
/* Sets every fan 1..fanCount in order; stops at the first failure. */
TALVSAS_API int TALVEnclosureFanSpeedSet(const ENCLOSURE_INFO *pEnclosureInfo, int level);
/* The status of every fan into status (count at least fanCount; 0 means failed): 0 or -1
 * (0x0D00 for NULL or a short array). */
TALVSAS_API int TALVEnclosureFanStatusGet(const ENCLOSURE_INFO *pEnclosureInfo, int *status, int count);
/* Stops every fan 1..fanCount in order; stops at the first failure. 0 or -1; the head unit
 * refuses (-1). */
TALVSAS_API int TALVEnclosureFanStop(const ENCLOSURE_INFO *pEnclosureInfo);
/* Sets the enclosure's fault indicator to `faulty`: 0 or -1 (0x0D00 for NULL). */
TALVSAS_API int TALVEnclosureFaultySet(const ENCLOSURE_INFO *pEnclosureInfo, int faulty);
/* Returns the enclosure-services library's own result. */
TALVSAS_API int TALVEnclosureTempGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pTemperature);
/* The status code of every supply into status (count at least powerCount): 0 or -1 (0x0D00 for
 * NULL or a short array); the head unit refuses (-1). */
TALVSAS_API int TALVEnclosurePowerStatusGet(const ENCLOSURE_INFO *pEnclosureInfo, int *status, int count);
/* 0 with *pState the partner module code; -1 (0x0D00 for NULL). */
TALVSAS_API int TALVEnclosureCheckPartnerModuleGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pState);
/* *pFailed = 1 when at least one fan reports status 0, else 0. */
TALVSAS_API int TALVEnclosureIsFanFailed(const ENCLOSURE_INFO *pEnclosureInfo, int *pFailed);

/* ---- heartbeat ---- */
/* 0 with *pHeartbeat the heartbeat counter; -1 (0x0D00 for NULL). */
TALVSAS_API int TALVEnclosureHeartbeatGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pHeartbeat);
/* Sends one heartbeat: 0 or -1 (0x0D00 for NULL). */
TALVSAS_API int TALVEnclosureHeartbeatSet(const ENCLOSURE_INFO *pEnclosureInfo);
/* 0 with *pTimer the heartbeat timer in seconds (0 not armed); -1 (0x0D00 for NULL). */
TALVSAS_API int TALVEnclosureHeartbeatTimerGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pTimer);
/* Arms the heartbeat timer; timeout must be above 0. */
TALVSAS_API int TALVEnclosureHeartbeatTimerSet(const ENCLOSURE_INFO *pEnclosureInfo, int timeout);
/* Resets the heartbeat timer (timeout 0). */
TALVSAS_API int TALVEnclosureHeartbeatReest(const ENCLOSURE_INFO *pEnclosureInfo);

/* ---- lock files ---- */
/* Create "/run/talvsas/" or "/var/lib/talvsas/" (mode 0755) when missing: 0 when it exists after. */
TALVSAS_API int TALVEnclosureRunTalvsasFolderCreate(void);
/* The same for "/var/lib/talvsas/". */
TALVSAS_API int TALVEnclosureVarLibFolderCreate(void);
/* Shared or exclusive flock on a lock file, polled up to 11 times 1 second apart: the descriptor,
 * or -1. Give it back with TALVEnclosureLockRelease, which sets the variable to -1 (a -1 is left
 * alone, so releasing twice is harmless). */
TALVSAS_API int TALVEnclosureReadLockGet(const char *szPath);
/* The same with an exclusive lock. */
TALVSAS_API int TALVEnclosureReadWriteLockGet(const char *szPath);
/* Unlocks and closes *pFd and sets it to -1; a -1 is left alone, so releasing twice is harmless.
 * NULL is refused with a log line. */
TALVSAS_API void TALVEnclosureLockRelease(int *pFd);

/* ---- enclosure index record and faulty map ---- */
struct _TLIBC_SZHASH; /* string map of the core platform library (talvcore.h) */
/* Non-zero when file szPath (kernel form) exists. */
TALVSAS_API int TALVEnclosureRecordExist(const char *szPath);
/* Records the enclosure (its unique and expander names) at index encIdx (1..encMax) in both copies
 * of the record and marks the index taken in the faulty map: 0 recorded (or already recorded
 * alike), -1 failure (a change the persistent copy refuses is undone in the working copy). Takes
 * the index lock (up to 11 polls 1 s apart). */
TALVSAS_API int TALVEnclosureAddIndexToRecord(const ENCLOSURE_INFO *pEnclosureInfo, int encIdx);
/* Looks the enclosure up by its expander names: 1 recorded (*pEncIdx set), 0 not recorded, -1
 * failure. Takes the index read lock (up to 11 polls 1 s apart). */
TALVSAS_API int TALVEnclosureIndexGetFromRecord(const ENCLOSURE_INFO *pEnclosureInfo, int *pEncIdx);
/* Looks the index up by SAS address: 0 found (*pEncIdx set), -1 not found or failure. Takes the
 * index read lock (up to 11 polls 1 s apart). */
TALVSAS_API int TALVEnclosureGetIndexFromRecordByUnique(uint64_t enclosureUnique, int *pEncIdx);
/* Forgets one expander name ("expander-H:E"); the enclosure leaves the record with its last name,
 * 0, or -1 for a failure or a name not in the record (the record
 * is then unchanged). Takes the index lock (up to 11 polls 1 s apart). */
TALVSAS_API int TALVEnclosureRemoveFromRecord(const char *szName);
/* 0 same keys and values, 1 different (or no file), -1 failure. The caller holds the index lock. */
TALVSAS_API int TALVEnclosureSectionCompareToRecordNoLock(const char *szPath, const char *szSection,
                                                          const struct _TLIBC_SZHASH *pHash);
/* 0 with a new map and key list of one section of record file szPath (freed by the caller with
 * TLIBCSzHashFree and TLIBCSzListFree), -1 otherwise. The caller holds the index lock. */
TALVSAS_API int TALVEnumSepcificSectionKeysNoLock(const char *szPath, const char *szSection,
                                                  struct _TLIBC_SZHASH **ppInfoHash, struct _TLIBC_SZLIST **ppKeyList);
/* Sets position encIdx (1..encMax) of the faulty map to value: 0 free, 1 vacated, 2 taken, in
 * both copies. 0 or -1 (also for an index or value out of range). Takes the index lock. */
TALVSAS_API int TALVEnclosureFaultyMapSet(int encIdx, unsigned int value);
/* Copies the faulty map (one character per index, terminated) into szBuf; size must exceed
 * encMax + 1. 1 copied, 0 no map yet, -1 failure. Takes the index read lock. */
TALVSAS_API int TALVEnclosureFaultyMapGet(char *szBuf, int size);
/* May index nextExpectedEncIdx go to a new enclosure? 0 no map yet, 1 yes, 2 no, -1 failure. Takes the index read lock.
 */
TALVSAS_API int TALVEnclosureNextIndexValidationCheck(int nextExpectedEncIdx);
/* One enclosure section of the working copy of the index record, its texts as stored ("" for
 * a key the section lacks; a longer text is cut to its field, always NUL-terminated). */
typedef struct _TALV_RECORD_ENTRY {
    char section[128];
    char encIndex[128];
    char primaryName[128];
    char secondaryName[128];
} TALV_RECORD_ENTRY;
/* The enclosure sections of the working copy, in file order (the faulty map's section left out),
 * read whole under the read lock: 1 with *ppEntries (NULL when there is none; freed with
 * TALVEnclosureRecordEntriesFree) and *pCount, 0 no working copy, -1 failure (a copy that does
 * not parse as a record among them). Waits for the index read lock (up to 11 polls 1 s apart). */
TALVSAS_API int TALVEnclosureRecordEntriesGet(TALV_RECORD_ENTRY **ppEntries, int *pCount);
/* Frees the entries of TALVEnclosureRecordEntriesGet. NULL is accepted. */
TALVSAS_API void TALVEnclosureRecordEntriesFree(TALV_RECORD_ENTRY *pEntries);

/* ---- enclosure IDs ----
 * The ID shown on each expansion unit: 0 for the head unit. "/run/talvsas/sas_enclosure_id_mapping"
 * maps "/dev/<devNode>" of every expander of an expansion unit to its enclosure's ID. */
/* 0 with *pId; a record of a serialized list carries its ID in the block, any other is read
 * from the mapping file. -1 failure or no entry. */
TALVSAS_API int TALVEnclosureIdGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pId);
/* The ID of the record's first master expander in mapping file szPath. -1 failure or no entry
 * (a missing entry sets no error code). */
TALVSAS_API int TALVEnclosureIdGetByPath(const ENCLOSURE_INFO *pEnclosureInfo, int *pId, const char *szPath);
/* The record of the list, from pEnclosureList on, whose ID is id (0 the head unit). 0 with the
 * record, or with NULL when the list ends on a node without a record; -1 no record matches.
 * The third argument is not read. */
TALVSAS_API int TALVEnclosureGetByEnclosureId(ENCLOSURE_LIST *pEnclosureList, int id, int ignored,
                                              ENCLOSURE_INFO **ppEnclosureInfo);
/* Shows id on the unit and maps every expander of the enclosure (of both paths of a merged
 * record) to it, in the mapping file or in szPath. The head unit: 0, nothing shown or mapped. */
TALVSAS_API int TALVEnclosureIdSet(const ENCLOSURE_INFO *pEnclosureInfo, int id);
/* As TALVEnclosureIdSet, mapping in file szPath (kernel form) instead of the mapping file. */
TALVSAS_API int TALVEnclosureIdSetToPath(const ENCLOSURE_INFO *pEnclosureInfo, int id, const char *szPath);
/* Rebuilds the mapping file from the ordered list under its lock and renames it into place: the
 * head unit 0, expansion units their recorded index on multipath appliances, else 1, 2, ... in
 * chain order. No enclosure, or the head unit alone, leaves the mapping alone (0); a list that is
 * not ready is refused (-1), and every failure keeps the previous mapping. Waits for the mapping
 * lock and the ordering's index lock (each up to 11 polls 1 s apart). */
TALVSAS_API int TALVEnclosureIdMappingUpdate(void);
/* Deletes the mapping file: 0, or -1 when it cannot be deleted (also when there is none). */
TALVSAS_API int TALVEnclosureIdClearAll(void);
/* On a Talvoryn-U01 head: *pBlocked 1 and the setting "ac_recover_block" "yes" when an expansion
 * unit is not a Talvoryn-U02, else 0 and "no". Other heads: 0, nothing stored, *pBlocked alone. */
TALVSAS_API int TALVEnclosureACRecoverBlock(int *pBlocked);

/* ---- ordering and link checks ---- */
/* A sort function: replaces *ppList by the ordered list, frees the nodes it does not keep, sets
 * *pAllLinkValid; 0 or -1. */
typedef int (*TALV_ENCLOSURE_LIST_SORT_FUNC)(ENCLOSURE_LIST **ppList, int *pAllLinkValid);
/* The chain's head: the first head-unit record, or the first record cabled to an uncatalogued
 * host adapter. The second argument is not read. */
TALVSAS_API ENCLOSURE_LIST *TALVEnclosureListHeadGet(ENCLOSURE_LIST *pList, int reserved);
/* The node of pList cabled behind pCur; pEncHostHead is the head node (secondary-path fallback). */
TALVSAS_API ENCLOSURE_LIST *TALVEnclosureListNextGet(ENCLOSURE_LIST *pList, ENCLOSURE_LIST *pCur,
                                                     ENCLOSURE_LIST *pEncHostHead);
/* unique of the last enclosure on the secondary path, 0 for none. */
TALVSAS_API uint64_t TALVEnclosureMpSecondaryPathLastUniqueGet(ENCLOSURE_LIST *pEncHostHead, ENCLOSURE_LIST *pList);
/* The dual-link ordering: replaces *ppList by the chain from the head along downstream links,
 * checking model mix, blocked models, board location and expander firmware, giving multipath
 * units their persistent indexes; frees the nodes it does not place and clears isValid on bad
 * links. *pAllLinkValid 1 when the walk reached the chain's end. 0 or -1. Waits for the index
 * lock on multipath appliances. */
TALVSAS_API int TALVEnclosureListSortDualLink(ENCLOSURE_LIST **ppList, int *pAllLinkValid);
/* Moves the placed nodes of *ppList to a new list stored in *ppSorted (also on failure). */
TALVSAS_API int TALVEnclosureListSortDualLinkGet(ENCLOSURE_LIST **ppList, ENCLOSURE_LIST **ppSorted, int *pAllLinkValid,
                                                 int reserved);
/* The dual-chain ordering: the dual-link ordering twice, the second chain appended behind the
 * first (cut at an enclosure already in the first). The first run's 0 or -1; -1 for bad arguments. */
TALVSAS_API int TALVEnclosureListSortDualChain(ENCLOSURE_LIST **ppList, int *pAllLinkValid);
/* The board-location ordering: the chain from the head while every enclosure reports the head's
 * board location and has a usable downstream port; frees what it does not place. 0 or -1. */
TALVSAS_API int TALVEnclosureListSortMarrowfen(ENCLOSURE_LIST **ppList, int *pAllLinkValid);
/* The sort function for the list's head model, or NULL. */
TALVSAS_API TALV_ENCLOSURE_LIST_SORT_FUNC TALVEnclosureListSortFunctionGet(ENCLOSURE_LIST *pList);
/* Enumerates, orders and validates: 0 with the ordered list (caller frees it with
 * TALVEnclosureListFree), or -1 with an empty list. */
TALVSAS_API int TALVEnclosureEnumByValidLink(ENCLOSURE_LIST **ppList, int *pAllLinkValid);
/* TALVEnclosureEnumByValidLink that also says what the ordering left out, from the same one
 * discovery: 0 with the ordered list in *ppList (freed with TALVEnclosureListFree; NULL for no
 * enclosures) and the SAS addresses of the enclosures discovered but not placed in the chain, in
 * discovery order, in *ppLeftOut (*pLeftOutCount of them, freed with
 * TALVEnclosureUniqueArrayFree; NULL and 0 when every one was placed). -1 with NULL, NULL and 0:
 * 0x0D00 for a NULL argument, 0x0200 out of memory, else as TALVEnclosureEnumByValidLink. Blocks
 * as the enumeration does; thread-safe as it is. */
TALVSAS_API int TALVEnclosureEnumByValidLinkLeftOut(ENCLOSURE_LIST **ppList, int *pAllLinkValid, uint64_t **ppLeftOut,
                                                    int *pLeftOutCount);
/* Frees the array of TALVEnclosureEnumByValidLinkLeftOut. NULL is accepted. */
TALVSAS_API void TALVEnclosureUniqueArrayFree(uint64_t *pUniques);
/* *pIsLinkOk 1 when wide port wideIdx (from 0) is fine, 0 when broken or missing. */
TALVSAS_API int TALVEnclosureLinkCheck(const ENCLOSURE_INFO *pEnclosureInfo, int wideIdx, int *pIsLinkOk);
/* *pIsLinkOk 1 when every wide port of the record passes TALVEnclosureLinkCheck, 0 at the first
 * that does not; 0, or -1 on failure (0x0D00 for NULL, 0x0200). */
TALVSAS_API int TALVEnclosureAllLinkCheck(const ENCLOSURE_INFO *pEnclosureInfo, int *pIsLinkOk);
/* *pIsOk 1 when every upstream port of the chain's head is cabled straight to a host adapter. */
TALVSAS_API int TALVEnclosureHostPortCheck(ENCLOSURE_LIST *pList, int *pIsOk);
/* Firmware revision: "product_rev" of the expander read as hexadecimal. */
TALVSAS_API int TALVEnclosureExpanderFirmwareVersionGet(const char *szExpanderName, unsigned long long *pVersion);
/* 0 with *pVersion the revision of the record's master expander; -1 (0x0D00 for NULL). */
TALVSAS_API int TALVEnclosureFirmwareVersionGet(const ENCLOSURE_INFO *pEnclosureInfo, unsigned long long *pVersion);
/* *pIsUpToDate 1 when every expander runs the revision its catalogue row requires. */
TALVSAS_API int TALVEnclosureExpanderFirmwareIsUpToDate(const ENCLOSURE_INFO *pEnclosureInfo, int *pIsUpToDate);

/* ---- disks: SAS attributes, path priority, host adapter firmware ---- */
/* Protocol of the disk's target port: 1 sata, 2 smp, 3 stp, 4 ssp, 0 anything else or unreadable. */
TALVSAS_API int TALVEnclosureSASProtocolGet(const char *szDev);
/* Last component of the first match of a disk's phy (kind 0), expander (1) or host (2). */
TALVSAS_API int TALVEnclosureSASSysfsAttrGetFromDisk(int kind, const char *szDiskName, char *szBuf, int size);
/* Host and nearest expander on the disk's device path; the expander is empty for a disk on a host port. */
TALVSAS_API int TALVEncHostAndExpanderNameGetByDiskName(const char *szDiskName, char *szHost, int hostSize,
                                                        char *szExpanderName, int expanderSize);
/* Appends to *ppList (a list of TLIBCSzListAlloc, freed by the caller with TLIBCSzListFree) the
 * native paths of the disk szDev ("/dev/sas12", "sas12" or one of its native paths "nSas3"),
 * ordered by their number: the "slaves/" of the multipath device; a native path without a
 * multipath device on it is its own one path; a plain disk has none. Reads the disk's "holders/"
 * and "slaves/" folders in sysfs, nothing else. 0, or -1 (0x0D00 for a NULL or unsafe name, out of
 * memory). Any thread. */
TALVSAS_API int TALVEnclosureDiskNativePathEnum(const char *szDev, struct _TLIBC_SZLIST **ppList);
/* The disk id that szDev stands for in the enclosure records: N of "sasN"; for a native path
 * "nSasM" the N of the multipath device standing on it. 0 with *pDiskId, or -1 for a name that
 * stands for no disk id (a native path without a holder, another name) or bad arguments (0x0D00).
 * Reads at most the native path's "holders/" folder. Any thread. */
TALVSAS_API int TALVEnclosureDiskIdGetByDev(const char *szDev, int *pDiskId);
/* The record's diskIds into ids (count >= diskMax); SATA disks read 0 on two-controller appliances. */
TALVSAS_API int TALVEnclosureDiskIdEnum(const ENCLOSURE_INFO *pEnclosureInfo, int *ids, int count);
/* Priority of a native multipath path ("nSasN"): 0 or above, 0 when not applicable, -1 on failure. */
TALVSAS_API int TALVEnclosureMultipathDiskPathPriorityGet(const char *pDiskName);
/* Controller role (1 primary, 2 secondary) of the host a native disk hangs on; 0 on failure. */
TALVSAS_API int TALVHostPortPriorityGetByNativeDisk(const char *pDiskName);
/* 1 when a catalogued host adapter runs other firmware than expected, 0 when none does, -1 failure. */
TALVSAS_API int TALVEnclosureHostControllerFirmwareCheck(void);
/* The enclosure holding a disk (dev "/dev/sasN", "sasN", a partition or a native path), as its
 * display name into buf (size above 0, terminated): the model name without the maker prefix and,
 * for expansion units, "-" and the enclosure ID ("U06-2"); from the last snapshot once the disk has
 * left sysfs. 0, or -1 (0x0D00 for bad arguments). Waits: while the ID mapping lacks the unit's
 * entry, up to 31 lookups 2 seconds apart (about 62 s) before it fails. */
TALVSAS_API int TALVEnclosureGetByDev(const char *dev, char *buf, int size);
/* The same without the enclosure ID while the disk is present, so it never waits for the ID
 * mapping (a disk answered from the snapshot still gets the ID it had). */
TALVSAS_API int TALVEnclosureGetByDevWithoutIndex(const char *dev, char *buf, int size);

#ifdef __cplusplus
}
#endif

/* Layout checks: these structures are the image of the serialized list. */
#ifdef __cplusplus
#define TALVSAS_CHECK_OFFSET(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field " offset")
#define TALVSAS_CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
#else /* C99 has no _Static_assert: a negative array size stops the build instead */
#define TALVSAS_CHECK_CAT2(a, b) a##b
#define TALVSAS_CHECK_CAT(a, b) TALVSAS_CHECK_CAT2(a, b)
#define TALVSAS_CHECK_OFFSET(type, field, off) \
    typedef char TALVSAS_CHECK_CAT(talvsas_layout_check_, __LINE__)[(offsetof(type, field) == (off)) ? 1 : -1]
#define TALVSAS_CHECK_SIZE(type, size) \
    typedef char TALVSAS_CHECK_CAT(talvsas_layout_check_, __LINE__)[(sizeof(type) == (size)) ? 1 : -1]
#endif

TALVSAS_CHECK_SIZE(ENCLOSURE_INFO, 224);
TALVSAS_CHECK_SIZE(ENCLOSURE_LIST, 24);
TALVSAS_CHECK_SIZE(HBA_INFO, 96);
TALVSAS_CHECK_SIZE(EXPANDER_INFO, 192);
TALVSAS_CHECK_SIZE(WIDE_PORT_INFO, 32);
TALVSAS_CHECK_SIZE(ENC_CACHE_VER_INFO, 32);
TALVSAS_CHECK_SIZE(TALV_RECORD_ENTRY, 512);

TALVSAS_CHECK_OFFSET(ENCLOSURE_LIST, info, 0);
TALVSAS_CHECK_OFFSET(ENCLOSURE_LIST, next, 8);
TALVSAS_CHECK_OFFSET(ENCLOSURE_LIST, notReady, 16);
TALVSAS_CHECK_OFFSET(ENCLOSURE_LIST, isSerialized, 20);

TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, isInternal, 0);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, modelId, 4);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, fanCount, 8);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, fanModuleCount, 12);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, powerCount, 16);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, diskMax, 20);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, widePortNumber, 24);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, unique, 32);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, model, 40);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, powerOffSupported, 104);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, expansionUnitFlag, 108);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, diskIds, 112);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, cacheMax, 120);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, cacheIds, 128);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, HBAInfoList, 136);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, expanderInfoList, 144);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, widePorts, 152);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, hostId, 160);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, chainId, 164);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, isPseudo, 168);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, diskLedSet, 176);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, diskLedSetAll, 184);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, multipathRole, 192);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, pathCount, 196);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, pathInfo, 200);
TALVSAS_CHECK_OFFSET(ENCLOSURE_INFO, isSerialized, 216);

TALVSAS_CHECK_OFFSET(WIDE_PORT_INFO, targetPhyUsage, 0);
TALVSAS_CHECK_OFFSET(WIDE_PORT_INFO, targetUnique, 8);
TALVSAS_CHECK_OFFSET(WIDE_PORT_INFO, targetPortType, 16);
TALVSAS_CHECK_OFFSET(WIDE_PORT_INFO, encPortType, 20);
TALVSAS_CHECK_OFFSET(WIDE_PORT_INFO, isValid, 24);

TALVSAS_CHECK_OFFSET(HBA_INFO, hostId, 0);
TALVSAS_CHECK_OFFSET(HBA_INFO, sasAddress, 8);
TALVSAS_CHECK_OFFSET(HBA_INFO, name, 16);
TALVSAS_CHECK_OFFSET(HBA_INFO, hbaId, 80);
TALVSAS_CHECK_OFFSET(HBA_INFO, next, 88);

TALVSAS_CHECK_OFFSET(EXPANDER_INFO, isMaster, 0);
TALVSAS_CHECK_OFFSET(EXPANDER_INFO, sasAddress, 8);
TALVSAS_CHECK_OFFSET(EXPANDER_INFO, devNode, 16);
TALVSAS_CHECK_OFFSET(EXPANDER_INFO, name, 48);
TALVSAS_CHECK_OFFSET(EXPANDER_INFO, model, 112);
TALVSAS_CHECK_OFFSET(EXPANDER_INFO, expanderId, 176);
TALVSAS_CHECK_OFFSET(EXPANDER_INFO, next, 184);

TALVSAS_CHECK_OFFSET(ENC_CACHE_VER_INFO, magic, 0);
TALVSAS_CHECK_OFFSET(ENC_CACHE_VER_INFO, version, 8);
TALVSAS_CHECK_OFFSET(ENC_CACHE_VER_INFO, reverseMagic, 20);
TALVSAS_CHECK_OFFSET(ENC_CACHE_VER_INFO, spare, 28);

#endif
