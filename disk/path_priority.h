// path_priority.h - the score of one native path of a multipath disk.
#pragma once

#include "catalogue/slot_codes.h"

namespace talv::disk {

// Shorter paths score higher (10 points per expander between host and disk); a path through a
// primary-role controller (role 1) loses a point for a slot in the upper half of the enclosure,
// one through a secondary-role controller (role 2) for a slot in the lower half. `code` is the
// slot code of the disk (see catalogue/slot_codes.h); the half is slot count / 2, rounded down,
// and a slot equal to it is in the lower half. The result may be negative.
constexpr int path_priority(int expanderLayers, int code, int slotCount, int role) {
    int priority = 200 - 10 * expanderLayers;
    int slot = talv::catalogue::disk_slot_of_code(code);
    int half = slotCount / 2;
    if ((slot > half && role == 1) || (slot <= half && role == 2)) priority -= 1;
    return priority;
}

}  // namespace talv::disk
