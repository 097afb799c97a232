// id_mapping.h - the enclosure IDs of an ordered list, shared by the mapping rebuild and its tests.
#pragma once

#include <stddef.h>

#include "talvsas.h"
#include "text_file.h"

namespace talv::numbering {

// A mapping file built in memory, byte for byte as the core library's key/value writer would
// leave a file that starts empty: one `key="value"` line per key in the order the keys were first
// set, a key set again keeping its place with the new value. The rebuild writes it with one
// durable replace instead of one replace per entry.
class MappingText {
public:
    // `path` names the file the text is for, in log lines.
    explicit MappingText(const char *path) : path_(path) {}
    // Sets `key` to `value`; false (the platform error state set as the key/value writer sets it:
    // bad parameter for a key or value the format cannot hold, out of memory) when it cannot.
    bool set(const char *key, const char *value);
    const char *path() const { return path_; }
    const char *data() const { return text_.data != nullptr ? text_.data : ""; }
    size_t size() const { return text_.len; }

private:
    const char *path_;
    talv::textfile::Buffer text_;
};

// TALVEnclosureIdSetToPath with the entries going to `mapping` instead of a file: shows the ID on
// the unit, then maps every expander of the enclosure. 0, or -1 (logged as the file form logs).
int show_and_map(const ENCLOSURE_INFO *pEnclosureInfo, int id, MappingText *mapping);

// Shows every enclosure of the ordered list its ID and maps it in `mapping`: the head unit 0;
// expansion units their recorded index on appliances that support multipath cabling, otherwise
// 1, 2, ... in list order (a head unit first in the list takes 0 and is not counted). 0, or -1 at
// the first enclosure that has no recorded index or cannot be shown or mapped.
int map_ordered_list(const ENCLOSURE_LIST *list, MappingText *mapping);

}  // namespace talv::numbering
