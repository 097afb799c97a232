// core_internal.h - helpers shared by the units of the core platform library.
#pragma once

#include <errno.h>
#include <stddef.h>

#include "durable_file.h"
#include "errors.h"
#include "talvcore.h"
#include "text_file.h"

// Records the error of a failed file access by errno (out of memory, or a file access error).
#define TALVCORE_SET_FILE_ERR() TALV_SET_ERR(errno == ENOMEM ? TLIBC_ERR_OUT_OF_MEMORY : TLIBC_ERR_FILE_ACCESS)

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

// The whole-file reads and the line and name rules of the text formats
// are shared with the enclosure library, which edits the index record copies itself.
using talv::textfile::Buffer;
using talv::textfile::Line;
using talv::textfile::line_at;
using talv::textfile::read_file;
using talv::textfile::trim;
using talv::textfile::valid_name;
using talv::textfile::valid_value;
// Every file the library rewrites is replaced whole and durably (per-process temporary, old mode
// kept, folder synced).
inline int replace_file(const char *kpath, const char *data, size_t len) {
    return talv::durable::replace(kpath, data, len);
}

}  // namespace talvcore
