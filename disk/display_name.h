// display_name.h - how an enclosure is named to a person: its model name without the maker prefix.
#pragma once

#include <strings.h>

#include <cstddef>

namespace talv::disk {

inline constexpr char kMakerPrefix[] = "Talvoryn-";
inline constexpr std::size_t kMakerPrefixLength = sizeof kMakerPrefix - 1;

// The model name behind the maker prefix (compared in any letter case); a name without it whole.
inline const char *without_maker_prefix(const char *model) {
    return strncasecmp(model, kMakerPrefix, kMakerPrefixLength) == 0 ? model + kMakerPrefixLength : model;
}

}  // namespace talv::disk
