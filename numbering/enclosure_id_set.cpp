// Showing an enclosure ID on its unit and mapping every expander of the enclosure to it in a
// mapping file ("/dev/<devNode>" = ID).
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "device/device_node.h"
#include "errors.h"
#include "id_mapping.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"
#include "text_file.h"

namespace {

constexpr const char kMappingFile[] = TALV_PATH_ID_MAPPING;

// Where the entries go: a mapping file, written entry by entry, or a mapping built in memory.
struct Target {
    const char *path;                       // the file (also named in log lines)
    talv::numbering::MappingText *mapping;  // nullptr: write the file itself
};

// Writes one entry per expander of `list`, in list order. -1 at the first failed write.
int map_expanders(const EXPANDER_INFO *list, const Target &to, const char *idText) {
    for (const EXPANDER_INFO *exp = list; exp != nullptr; exp = exp->next) {
        char key[64];
        // devNode is a fixed field; never read past it even when it lacks a terminator.
        snprintf(key, sizeof key, "/dev/%.*s", static_cast<int>(sizeof exp->devNode - 1), exp->devNode);
        const bool ok =
            to.mapping != nullptr ? to.mapping->set(key, idText) : TLIBCFileSetKeyValue(to.path, key, idText, 0) >= 0;
        if (!ok) {
            TALV_ERR("%s:%d TLIBCFileSetKeyValue() failed. file:%s, key:%s, value:%s[0x%04X %s:%d]", to.path, key,
                     idText, TALV_ERR_TAIL_ARGS);
            return -1;
        }
    }
    return 0;
}

int set_to(const ENCLOSURE_INFO *pEnclosureInfo, int id, const Target &to) {
    if (pEnclosureInfo->isInternal == 1) return 0;  // the head unit shows nothing and has no entries
    const bool merged = pEnclosureInfo->multipathRole != SINGLE_PATH;
    TALV_BAD_PARAM_IF(merged && (pEnclosureInfo->pathCount < 0 || pEnclosureInfo->pathCount > 2), -1);

    talv::sysfs::Path devicePath;
    TALV_ERR_RETURN_IF(talv::device::handler_path(pEnclosureInfo, devicePath) != 0, -1,
                       "%s:%d TALVEnclosureHandlerSelect() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    char idText[32];
    snprintf(idText, sizeof idText, "%d", id);
    if (TALVSESIDSet(devicePath.c_str(), idText) == -1) {
        TALV_ERR("%s:%d TALVSESIDSet() failed. path:%s id:%d[0x%04X %s:%d]", devicePath.c_str(), id,
                 TALV_ERR_TAIL_ARGS);
        return -1;
    }
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) return -1;

    if (!merged) return map_expanders(pEnclosureInfo->expanderInfoList, to, idText);
    // A merged record is seen through the expanders of both its paths. A record read from a
    // serialized list has no path records any more: its own expanders are all it knows.
    bool anyPath = false;
    for (int k = 0; k < pEnclosureInfo->pathCount; ++k) {
        const ENCLOSURE_INFO *pathInfo = pEnclosureInfo->pathInfo[k];
        if (pathInfo == nullptr) continue;
        anyPath = true;
        if (map_expanders(pathInfo->expanderInfoList, to, idText) != 0) return -1;
    }
    if (!anyPath) return map_expanders(pEnclosureInfo->expanderInfoList, to, idText);
    return 0;
}

}  // namespace

namespace talv::numbering {

bool MappingText::set(const char *key, const char *value) {
    if (!talv::textfile::valid_name(key, false) || !talv::textfile::valid_value(value, true)) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    const size_t klen = strlen(key);
    // Every line is one this text wrote: `key="value"`.
    const char *limit = text_.data + text_.len;
    for (const char *p = text_.data; p != nullptr && p < limit;) {
        const talv::textfile::Line line = talv::textfile::line_at(p, limit);
        p = line.next;
        if (static_cast<size_t>(line.end - line.begin) <= klen || memcmp(line.begin, key, klen) != 0 ||
            line.begin[klen] != '=') {
            continue;
        }
        // A key set again keeps its place: the text is laid out anew around the new value.
        talv::textfile::Buffer next;
        const size_t before = static_cast<size_t>(line.begin - text_.data);
        const bool ok = next.append(text_.data, before) && next.append(key, klen) && next.append("=\"", 2) &&
                        next.append(value) && next.append("\"\n", 2) &&
                        next.append(line.next, static_cast<size_t>(limit - line.next));
        if (!ok) {
            TALV_SET_ERR(errno == ENOMEM ? TLIBC_ERR_OUT_OF_MEMORY : TLIBC_ERR_FILE_ACCESS);
            return false;
        }
        text_.swap(next);
        return true;
    }
    if (!(text_.append(key, klen) && text_.append("=\"", 2) && text_.append(value) && text_.append("\"\n", 2))) {
        TALV_SET_ERR(errno == ENOMEM ? TLIBC_ERR_OUT_OF_MEMORY : TLIBC_ERR_FILE_ACCESS);
        return false;
    }
    return true;
}

int show_and_map(const ENCLOSURE_INFO *pEnclosureInfo, int id, MappingText *mapping) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || mapping == nullptr, -1);
    return set_to(pEnclosureInfo, id, Target{mapping->path(), mapping});
}

}  // namespace talv::numbering

extern "C" {

TALVSAS_API int TALVEnclosureIdSetToPath(const ENCLOSURE_INFO *pEnclosureInfo, int id, const char *szPath) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || szPath == nullptr, -1);
    return set_to(pEnclosureInfo, id, Target{szPath, nullptr});
}

TALVSAS_API int TALVEnclosureIdSet(const ENCLOSURE_INFO *pEnclosureInfo, int id) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    return TALVEnclosureIdSetToPath(pEnclosureInfo, id, kMappingFile);
}

}  // extern "C"
