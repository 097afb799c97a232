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

// The largest file a list can make: one node block per enclosure of a chain of
// TALV_NR_ENCLOSURE_MAX units and the head, each with the most disks, cache slots and wide ports
// of any catalogued model and up to kMaxAdaptersPerRecord host adapters and expanders, then the
// trailer. A larger file is no list of this system and is not read.
inline constexpr size_t kMaxDisksPerRecord = 64;
inline constexpr size_t kMaxCachePerRecord = 8;
inline constexpr size_t kMaxPortsPerRecord = 8;
inline constexpr size_t kMaxAdaptersPerRecord = 16;
inline constexpr size_t kMaxNodeBlock = kHeaderSize + kRecordSize + kPortSize * kMaxPortsPerRecord +
                                        sizeof(int) * (kMaxDisksPerRecord + kMaxCachePerRecord) +
                                        (kHbaSize + kExpanderSize) * kMaxAdaptersPerRecord + kIdSize;
inline constexpr size_t kMaxListFileSize = kMaxNodeBlock * (TALV_NR_ENCLOSURE_MAX + 1) + kTrailerSize;

// What reading a list file found.
enum class ReadResult {
    Ok,        // a current list, whole and valid: `*block` holds it in the in-process form
    Missing,   // no file at the name
    Refused,   // not a regular file (symlink, folder, FIFO, device) or larger than any list
    Unread,    // open or read failed, or the file changed size while read
    Short,     // shorter than the trailer (empty, cut short)
    Stale,     // its trailer is not this layout's
    Damaged,   // the trailer matches but the block does not parse
    NoMemory,  // no buffer for it
};
// A text for log lines: what was wrong with the file.
const char *read_result_text(ReadResult r);

// Reads the list file `kpath` whole, without a lock (list files are replaced by rename, so the
// reader meets the previous file or the new one, whole), opened as talv::state::open says and
// bounded by kMaxListFileSize. On Ok `*block` (malloc'ed, the caller frees it) is the list in the
// in-process form; otherwise it is NULL. `err` gets errno of a failed open or read.
ReadResult read_list_file(const char *kpath, void **block, int *err);

// The length of the block that serializing `list` writes; 0 with the bad-parameter error for an
// empty list, a node without a record or a record whose counts do not fit its arrays.
size_t serialized_length(const ENCLOSURE_LIST *list);

// Converts `len` bytes read from a file (file form, trailer last) to the in-process form in place:
// first a check that reads only, of every offset, count and list image against the layout and
// the length (the headers and records must lie exactly where the counts before them put them,
// each text field must end within its field, and the last node block must end where the trailer
// begins), then the relink, which cannot fail on a block the check accepted (it is
// TALVEnclosureListTransferFromRead). 0, or -1 when the block is damaged; the buffer is then left
// exactly as it was, to be freed with free().
int transfer_from_read(void *block, size_t len);

// The opening of every publication of the list: the volatile folder, the serialized list into
// `block` and its conversion to the file form. The block's length, or -1 (logged as the calling
// unit `unit`; `what` names the list in "failed to get serialized %s").
int file_form_list(talv::EncList &block, const char *unit, const char *what);
// The same opening for a list the caller holds (read only): the volatile folder and `list`
// serialized into `block` in the file form, without an enumeration. The block's length, or -1.
int file_form_of(const ENCLOSURE_LIST *list, talv::EncList &block, const char *unit, const char *what);

// Serializes `list` into one new malloc block of exactly its length (in-process form): the
// length with *ppBlock set, or -1 (0x0D00 for an empty list or a node without a record, 0x0100,
// 0x0200). The partner of TALVEnclosureSerializedListGet's enumeration.
int serialize_new(const ENCLOSURE_LIST *list, ENCLOSURE_LIST **ppBlock);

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
