/* talvcore.h - the appliance's core platform library (libtalvcore.so.6) as talvsas calls it.
 *
 * Paths are kernel-form ("/etc.defaults/talvinfo.conf"); the library resolves them under the
 * root folder (TALVSAS_ROOT) itself. File formats are documented in platform/README.md. */
#ifndef TALVCORE_H
#define TALVCORE_H

#include <stdio.h>

#if defined(__GNUC__)
#define TLIBC_API __attribute__((visibility("default")))
#else
#define TLIBC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes recorded with TLIBCErrSetEx. */
#define TLIBC_ERR_BUFFER_TOO_SMALL 0x0100
#define TLIBC_ERR_OUT_OF_MEMORY 0x0200
#define TLIBC_ERR_BAD_PARAMETER 0x0D00
/* A file could not be read or replaced, or a program could not be run or waited for (errno
 * tells why). */
#define TLIBC_ERR_FILE_ACCESS 0x0400
#define TLIBC_ERR_EXEC 0x0800

/* Thread-local last error. `file` is the source unit name and must outlive the thread's next call
 * (string literals only). */
TLIBC_API void TLIBCErrSetEx(int code, const char *file, int line);
TLIBC_API int TLIBCErrGet(void);
TLIBC_API const char *TLIBCErrorGetFile(void);
TLIBC_API int TLIBCErrorGetLine(void);

/* Growable list of copied strings. nItem is read directly by callers. */
typedef struct _TLIBC_SZLIST {
    int nItem;
    int nSize;
    char **pszItem;
} TLIBC_SZLIST, *PTLIBC_SZLIST;

/* Alloc: `size` is the initial capacity (>= 0); the list grows as needed. Push appends a copy of
 * `str` (allocating *list when NULL) and returns the new count. Remove keeps the order of the rest. */
TLIBC_API PTLIBC_SZLIST TLIBCSzListAlloc(int size);                      /* NULL on failure */
TLIBC_API void TLIBCSzListFree(PTLIBC_SZLIST list);                      /* NULL ignored */
TLIBC_API const char *TLIBCSzListGet(const TLIBC_SZLIST *list, int idx); /* NULL out of range */
TLIBC_API int TLIBCSzListPush(PTLIBC_SZLIST *list, const char *str);     /* new count, <0 failure */
TLIBC_API int TLIBCSzListRemove(PTLIBC_SZLIST list, int idx);            /* 0 ok, <0 failure */

/* String map (keys and values copied), kept in insertion order. SetValue adds or replaces a key
 * (allocating *hash when NULL) and returns 0. EnumKey empties *list (allocating it when NULL) and
 * fills it with the keys in insertion order. */
typedef struct _TLIBC_SZHASH TLIBC_SZHASH, *PTLIBC_SZHASH;

TLIBC_API PTLIBC_SZHASH TLIBCSzHashAlloc(int size);                                         /* NULL on failure */
TLIBC_API void TLIBCSzHashFree(PTLIBC_SZHASH hash);                                         /* NULL ignored */
TLIBC_API const char *TLIBCSzHashGetValue(const TLIBC_SZHASH *hash, const char *key);       /* NULL absent */
TLIBC_API int TLIBCSzHashSetValue(PTLIBC_SZHASH *hash, const char *key, const char *value); /* <0 failure */
TLIBC_API int TLIBCSzHashRemoveKey(PTLIBC_SZHASH hash, const char *key);         /* 0 failure (absent), 1 removed */
TLIBC_API int TLIBCSzHashEnumKey(const TLIBC_SZHASH *hash, PTLIBC_SZLIST *list); /* key count, <0 failure */

/* Split `str` at any of the separator characters; fields are appended to *list (allocated when
 * *list is NULL). Every separator ends a field, so "a::b" gives "a", "" and "b", and "" gives one
 * empty field. Returns the field count, below 1 on failure (the list then unchanged). */
TLIBC_API int TLIBCStrSep(const char *str, const char *sep, PTLIBC_SZLIST *list);

/* Files that these calls rewrite are replaced whole and durably (temporary file in the same folder,
 * fsync, rename, fsync of the folder); on failure the old file stays as it was. Keys and section
 * names: not empty, no line breaks, no blanks at either end, not starting with '#' or '['; keys
 * hold no '=', section names no ']'. Values hold no line breaks. `flags` is reserved (pass 0).
 * Reading a missing file is an error; writing creates it (its folder must exist). */

/* key="value" files. Get: -1 error, 0 key absent, >0 key found: the number of bytes stored in buf,
 * i.e. the value cut to size - 1 characters plus its terminating NUL (so an empty value gives 1).
 * Set adds the key or replaces its entry (the value may not hold '"'); 0, or <0 on failure. */
TLIBC_API int TLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags);
TLIBC_API int TLIBCFileSetKeyValue(const char *path, const char *key, const char *value, int flags); /* <0 failure */

/* [section] files. Get: <0 error, 0 absent, >0 found (*hash, allocated when NULL, then holds
 * exactly the section's keys). Add/Set/Remove: <0 failure, 0 nothing changed (adding a section that
 * exists, setting or removing one that does not, or a missing file), >0 done. Set replaces the
 * section's keys with `hash` (NULL keeps them) and renames it to `newName` (NULL keeps the name;
 * the name of another existing section is refused). Enum empties *list (allocating it when NULL)
 * and fills it with the section names in file order. */
TLIBC_API int TLIBCFileGetSection(const char *path, const char *section, PTLIBC_SZHASH *hash);
TLIBC_API int TLIBCFileAddSection(const char *path, const char *section, const TLIBC_SZHASH *hash, int flags);
TLIBC_API int TLIBCFileSetSection(const char *path, const char *section, const char *newName, const TLIBC_SZHASH *hash,
                                  int flags);
TLIBC_API int TLIBCFileRemoveSection(const char *path, const char *section);
TLIBC_API int TLIBCFileEnumSection(const char *path, PTLIBC_SZLIST *list); /* count, <0 failure */

TLIBC_API int TLIBCFileExist(const char *path);    /* non-zero when a file (any kind but a directory) exists */
TLIBC_API int TLIBCFileCheckDir(const char *path); /* non-zero when a directory exists */
/* The first `max` entry names of a directory in sorted (strcmp) order, "." and ".." left out;
 * *list is emptied first (allocated when NULL). Their count, <0 failure. */
TLIBC_API int TLIBCFileEnumDir(const char *dir, int flags, PTLIBC_SZLIST *list, int max);

/* System settings (/etc/talvinfo.conf). Set: <0 failure. Get as TLIBCFileGetKeyValue. */
TLIBC_API int TLIBCINFOSetKeyValue(const char *key, const char *value);
TLIBC_API int TLIBCINFOGetKeyValue(const char *key, char *buf, int size);

/* Programs, run from an argv list ending in NULL; no shell. `path` is absolute and is also the
 * child's argv[0]; the child gets only stdin, stdout and stderr. With a root folder set, a program
 * that is an executable file under the root runs from there, otherwise the host's program of that
 * path. Exec waits and returns 0 when the program exited with status 0, <0 when it could not be
 * run, died from a signal or exited with any other status. */
TLIBC_API int TLIBCExec(const char *path, ...);
TLIBC_API FILE *TLIBCPopen(const char *path, const char *mode, ...); /* mode "r" only; NULL on failure */
TLIBC_API int TLIBCPclose(FILE *stream);                             /* exit status, <0 failure */
/* Non-zero while a process runs that executable: some /proc/<pid>/exe link reads `path` exactly. */
TLIBC_API int TLIBCIsProcAlive(const char *path);

/* Capabilities: non-zero when /etc.defaults/talvinfo.conf holds support_multipath="yes", or
 * support_dual_head="yes". */
TLIBC_API int TLIBCSupportMultipath(void);
TLIBC_API int TLIBCSupportDualhead(void);

/* Test hooks of this stand-in only (absent from the appliance's library): the process-wide
 * allocation fault point that tests arm through talv::testing::fail_allocation. */
TLIBC_API int TLIBCTestAllocFault(void);
TLIBC_API void TLIBCTestAllocFaultArm(long nth);
TLIBC_API long TLIBCTestAllocFaultCount(void);

#ifdef __cplusplus
}
#endif

#endif
