// sn_cache_files.h - the files of the serial number cache and how its keys are formed.
#pragma once

#include <stdio.h>

#include <cstddef>
#include "state_paths.h"

namespace talv::sn {

inline constexpr const char kCacheFile[] = TALV_PATH_SN_CACHE;
inline constexpr const char kTempFile[] = TALV_PATH_SN_CACHE_TMP;
// Serialises rebuilds: two processes never write the temporary file at the same time.
inline constexpr const char kRebuildLock[] = TALV_PATH_SN_CACHE_LOCK;

inline constexpr int kChassis = 1;
inline constexpr int kModule = 2;

// Values are at most this long.
inline constexpr std::size_t kValueMax = 32;

// "<unique in lower-case hex>_chassis_sn" or "..._module_sn"; false for another type.
inline bool make_key(unsigned long long unique, int type, char *key, std::size_t size) {
    const char *suffix = type == kChassis ? "_chassis_sn" : type == kModule ? "_module_sn" : nullptr;
    if (suffix == nullptr) return false;
    int n = snprintf(key, size, "%llx%s", unique, suffix);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace talv::sn
