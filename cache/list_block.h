// list_block.h - the serialized enclosure list inside the library: its exact length, the reader
// of a block taken from a file, and the publication of a block in a shared file.
//
// A block is one node block per list node (header, record image, its arrays and list images, the
// enclosure ID), then the 32-byte trailer. Pieces follow each other without alignment.
#pragma once

#include <stddef.h>

#include "guards.h"
#include "talvsas.h"

namespace talv::cache {

inline constexpr size_t kHeaderSize = sizeof(ENCLOSURE_LIST);
inline constexpr size_t kRecordSize = sizeof(ENCLOSURE_INFO);
inline constexpr size_t kPortSize = sizeof(WIDE_PORT_INFO);
inline constexpr size_t kHbaSize = sizeof(HBA_INFO);
inline constexpr size_t kExpanderSize = sizeof(EXPANDER_INFO);
inline constexpr size_t kIdSize = sizeof(int);
inline constexpr size_t kTrailerSize = sizeof(ENC_CACHE_VER_INFO);

// The length of the block that serializing `list` writes; 0 with the bad-parameter error for an
// empty list, a node without a record or a record whose counts do not fit its arrays.
size_t serialized_length(const ENCLOSURE_LIST *list);

// Converts `len` bytes read from a file (file form, trailer last) to the in-process form in place.
// Every offset, count and list image is checked against the layout and the length: the headers
// and records must lie exactly where the counts before them put them, each text field must end
// within its field, and the last node block must end where the trailer begins. 0, or -1 when the
// block is damaged; the buffer is then garbage, to be freed with free().
int transfer_from_read(void *block, size_t len);

// The opening of every publication of the list: the volatile folder, the serialized list into
// `block` and its conversion to the file form. The block's length, or -1 (logged as the calling
// unit `unit`; `what` names the list in "failed to get serialized %s").
int file_form_list(talv::EncList &block, const char *unit, const char *what);

// Replaces the shared list file `kpath` (kernel form) by a new file holding `len` bytes, through
// the durable replace: the temporary file `ktemp` the file layout gives, in the same folder, with
// its publishers taking turns on the lock file "<ktemp>.lock" (`klock`), written whole under an
// exclusive flock, synced, renamed over `kpath`, and the folder synced. `before_rename`, when
// given, gets the bytes once they are durable in the temporary. On failure before the rename the
// previous file stays and the temporary file is removed. Logs as the calling unit `unit`; 0 or -1.
struct Publication {
    const char *unit;
    const char *kpath;
    const char *ktemp;
    const char *klock;
    void (*before_rename)(const char *ktemp, const void *data, size_t len, void *arg);
};
int publish(const Publication &p, const void *data, size_t len);

}  // namespace talv::cache
