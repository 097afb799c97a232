// Reading an enclosure ID: from the serialized block a record was read from, or from the mapping
// file that maps each expander's enclosure-services node to the ID of its enclosure.
#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "device/device_node.h"
#include "errors.h"
#include "state_open.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "text_file.h"

namespace {

constexpr const char kMappingFile[] = TALV_PATH_ID_MAPPING;

// A field of an image in a serialized block: pieces follow each other without alignment, so
// every read goes through memcpy.
template <typename T>
T load(const unsigned char *image, size_t offset) {
    T value;
    memcpy(&value, image + offset, sizeof value);
    return value;
}

size_t count(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Nodes of a list of images linked by the `next` field at `nextOffset`.
size_t images(const unsigned char *first, size_t nextOffset) {
    size_t n = 0;
    for (const unsigned char *p = first; p != nullptr; p = load<const unsigned char *>(p, nextOffset)) ++n;
    return n;
}

// The ID of a serialized record: it lies right after the record image, its arrays and its host
// adapter and expander images.
int serialized_id(const unsigned char *rec) {
    const size_t at =
        sizeof(ENCLOSURE_INFO) +
        sizeof(WIDE_PORT_INFO) * count(load<int>(rec, offsetof(ENCLOSURE_INFO, widePortNumber))) +
        sizeof(int) * count(load<int>(rec, offsetof(ENCLOSURE_INFO, diskMax))) +
        sizeof(int) * count(load<int>(rec, offsetof(ENCLOSURE_INFO, cacheMax))) +
        sizeof(HBA_INFO) *
            images(load<const unsigned char *>(rec, offsetof(ENCLOSURE_INFO, HBAInfoList)), offsetof(HBA_INFO, next)) +
        sizeof(EXPANDER_INFO) * images(load<const unsigned char *>(rec, offsetof(ENCLOSURE_INFO, expanderInfoList)),
                                       offsetof(EXPANDER_INFO, next));
    return load<int>(rec, at);
}

// The largest enclosure ID a unit can show.
constexpr long kMaxEnclosureId = 255;

// An enclosure ID: decimal digits only (no sign, no leading zeros but "0" itself), 0 to
// kMaxEnclosureId, blanks around it allowed.
bool parse_id(const char *text, int *out) {
    while (*text == ' ' || *text == '\t') ++text;
    const char *p = text;
    long v = 0;
    while (*p >= '0' && *p <= '9' && p - text < 4) v = v * 10 + (*p++ - '0');
    if (p == text || (*text == '0' && p - text > 1) || v > kMaxEnclosureId) return false;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '\0') return false;
    *out = static_cast<int>(v);
    return true;
}

// How many lines of the mapping file `kpath` map the device node `node`: a unit given two IDs
// has no ID. -1 when the file cannot be read.
int lines_of_node(const char *kpath, const char *node) {
    talv::textfile::Buffer text;
    if (talv::state::read(kpath, &text, talv::state::kMaxTextSize) != 0) return -1;
    const size_t keyLen = strlen(node);
    int n = 0;
    for (const char *line = text.data; line != nullptr && *line != '\0';) {
        const char *end = strchr(line, '\n');
        if (strncmp(line, node, keyLen) == 0 && line[keyLen] == '=') ++n;
        line = end == nullptr ? nullptr : end + 1;
    }
    return n;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureIdGetByPath(const ENCLOSURE_INFO *pEnclosureInfo, int *pId, const char *szPath) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pId == nullptr || szPath == nullptr, -1);
    if (pEnclosureInfo->isInternal == 1) {
        *pId = 0;
        return 0;
    }
    talv::sysfs::Path devicePath;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, devicePath) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    char value[32] = {};
    int got = TLIBCFileGetKeyValue(szPath, devicePath.c_str(), value, sizeof value, 0);
    if (got == -1) {
        TALV_ERR("%s:%d TLIBCFileGetKeyValue() failed. file:%s, dev node:%s[0x%04X %s:%d]", szPath, devicePath.c_str(),
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (got <= 0) return -1;  // no entry: an enclosure without an ID, quietly
    int id = 0;
    if (!parse_id(value, &id)) {
        // A value that is not an ID is no ID; reading it as 0 would name the head unit, and a
        // negative one would make names such as "U02--5".
        TALV_ERR("%s:%d TALVSAS: bad enclosure id \"%s\" of %s in %s", value, devicePath.c_str(), szPath);
        return -1;
    }
    if (lines_of_node(szPath, devicePath.c_str()) > 1) {
        // Two lines for one unit: whichever were taken, the unit would show one ID and be named by
        // another.
        TALV_ERR("%s:%d TALVSAS: %s has more than one enclosure id in %s", devicePath.c_str(), szPath);
        return -1;
    }
    *pId = id;
    return 0;
}

TALVSAS_API int TALVEnclosureIdGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pId) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || pId == nullptr, -1);
    const auto *image = reinterpret_cast<const unsigned char *>(pEnclosureInfo);
    if (load<int>(image, offsetof(ENCLOSURE_INFO, isSerialized)) != 0) {
        *pId = serialized_id(image);
        return 0;
    }
    return TALVEnclosureIdGetByPath(pEnclosureInfo, pId, kMappingFile);
}

}  // extern "C"
