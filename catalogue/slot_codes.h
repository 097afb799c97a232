// slot_codes.h - the `targetPhyUsage` codes that name a disk slot or a cache slot, shared by the
// expander and host adapter catalogues: codes 7 to 66 are disk slots 1 to 60, codes 68 to 71
// cache slots 1 to 4.
#pragma once

namespace talv::catalogue {

inline constexpr int kDiskSlotCodeFirst = 7;
inline constexpr int kDiskSlotCodeLast = 66;
inline constexpr int kCacheSlotCodeFirst = 68;
inline constexpr int kCacheSlotCodeLast = 71;

constexpr bool is_disk_slot_code(int code) { return code >= kDiskSlotCodeFirst && code <= kDiskSlotCodeLast; }
constexpr bool is_cache_slot_code(int code) { return code >= kCacheSlotCodeFirst && code <= kCacheSlotCodeLast; }

// Entry of diskIds (from 0) of a disk slot code, and of cacheIds of a cache slot code.
constexpr int disk_index_of_code(int code) { return code - kDiskSlotCodeFirst; }
constexpr int cache_index_of_code(int code) { return code - kCacheSlotCodeFirst; }

// The code of disk slot `slot` and of cache slot `slot` (both counted from 1).
constexpr int code_of_disk_slot(int slot) { return kDiskSlotCodeFirst - 1 + slot; }
constexpr int code_of_cache_slot(int slot) { return kCacheSlotCodeFirst - 1 + slot; }

// The slot number (from 1) of a disk slot code.
constexpr int disk_slot_of_code(int code) { return code - (kDiskSlotCodeFirst - 1); }

static_assert(code_of_disk_slot(1) == 7 && code_of_disk_slot(60) == 66 && disk_slot_of_code(66) == 60);
static_assert(code_of_cache_slot(1) == 68 && code_of_cache_slot(4) == 71 && cache_index_of_code(69) == 1);

}  // namespace talv::catalogue
