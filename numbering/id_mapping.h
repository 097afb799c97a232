// id_mapping.h - the enclosure IDs of an ordered list, shared by the mapping rebuild and its tests.
#pragma once

#include "talvsas.h"

namespace talv::numbering {

// Shows every enclosure of the ordered list its ID and maps it in the file `szPath`: the head unit
// 0; expansion units their recorded index on appliances that support multipath cabling, otherwise
// 1, 2, ... in list order (a head unit first in the list takes 0 and is not counted). 0, or -1 at
// the first enclosure that has no recorded index or cannot be shown or mapped.
int map_ordered_list(const ENCLOSURE_LIST *list, const char *szPath);

}  // namespace talv::numbering
