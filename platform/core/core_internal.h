// core_internal.h - helpers shared by the units of the core platform library.
#pragma once

#include <errno.h>
#include <stddef.h>

#include "errors.h"
#include "talvcore.h"

// Records the error of a failed file access by errno (out of memory, or a file access error).
#define TALVCORE_SET_FILE_ERR() \
    TALV_SET_ERR(errno == ENOMEM ? TLIBC_ERR_OUT_OF_MEMORY : TLIBC_ERR_FILE_ACCESS)

namespace talvcore {

// Empties a list (its capacity stays).
void list_clear(TLIBC_SZLIST *list);
// Returns the caller's list, allocating a fresh one when *list is NULL; NULL (error set) on failure.
TLIBC_SZLIST *list_ensure(PTLIBC_SZLIST *list);

// Exchanges the contents of two maps.
void hash_swap(TLIBC_SZHASH *a, TLIBC_SZHASH *b);
// Key `i` (insertion order) and its value; NULL past the end.
const char *hash_key_at(const TLIBC_SZHASH *hash, int i);
const char *hash_value_at(const TLIBC_SZHASH *hash, int i);
int hash_count(const TLIBC_SZHASH *hash);

// A growable byte buffer (malloc'ed through talv::mem); `data` stays NUL-terminated.
struct Buffer {
    char *data = nullptr;
    size_t len = 0;
    size_t cap = 0;
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer();
    bool append(const char *text, size_t n);
    bool append(const char *text);
};

// Reads the whole file at kernel path `kpath`. 0, or -1 with errno (ENOENT when it is missing).
int read_file(const char *kpath, Buffer *out);

// Replaces the file at kernel path `kpath` whole and durably with `len` bytes of `data`: a unique
// temporary file in the same folder, written, synced, renamed over the file, then the folder
// synced. 0, or -1 with errno; on failure the old file is untouched and no temporary remains.
int replace_file(const char *kpath, const char *data, size_t len);

// One line of a text buffer: [begin, end) without the line feed; `next` is the following line.
struct Line {
    const char *begin;
    const char *end;
    const char *next;
};
// The line starting at `p` (p < limit).
Line line_at(const char *p, const char *limit);

// Trims blanks (space, tab, carriage return) from both ends of [*b, *e).
void trim(const char **b, const char **e);

// A key or section name the file formats can hold: not empty, no line breaks, no '=', no blanks
// at either end, not starting with '#' or '['; for section names also no ']'.
bool valid_name(const char *name, bool section);
// A value the formats can hold: no line breaks (and no '"' where values are quoted).
bool valid_value(const char *value, bool quoted);

}  // namespace talvcore
