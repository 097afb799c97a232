// The module serial number of an expander, read from its vital product data by the appliance's
// reader program (run without a shell; the device path is its last argument).
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "device_node.h"
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

constexpr const char kVpdTool[] = "/usr/talv/sbin/sg_vpd";
constexpr std::string_view kLabel = "  Unit serial number: ";
// The serial number must fit with room to spare.
constexpr int kMinBuffer = 33;

// Stores the first word after the label of `line` into `buf`; false when the line has no label
// or nothing after it.
bool take_serial(const char *line, char *buf, int size) {
    std::string_view text(line);
    if (!text.starts_with(kLabel)) return false;
    text.remove_prefix(kLabel.size());
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return false;
    text.remove_prefix(begin);
    std::size_t end = text.find_first_of(" \t\r\n");
    std::string_view word = text.substr(0, end);
    if (word.empty()) return false;
    std::size_t n = word.size() < static_cast<std::size_t>(size) - 1 ? word.size() : static_cast<std::size_t>(size) - 1;
    memcpy(buf, word.data(), n);
    buf[n] = '\0';
    return true;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVModuleSerialNumGetByExpanderDevNode(const char *devNode, char *buf, int size) {
    TALV_ERR_RETURN_IF(size < kMinBuffer, -1, "%s:%d Serial number buffer is too small");
    // A node name that is not one entry of /dev would make the reader open another file.
    TALV_ERR_RETURN_IF(devNode == nullptr || buf == nullptr ||
                           !talv::device::node_name_is_plain(devNode, sizeof(EXPANDER_INFO::devNode)),
                       -1, "%s:%d Bad parameters");
    talv::sysfs::Path devicePath;
    if (talv::sysfs::dev_path(devicePath, devNode, sizeof(EXPANDER_INFO::devNode)) != 0) return -1;
    char command[128] = {};
    snprintf(command, sizeof command, "%s --page sn %s", kVpdTool, devicePath.c_str());
    FILE *stream = TLIBCPopen(kVpdTool, "r", "--page", "sn", devicePath.c_str(), static_cast<const char *>(nullptr));
    if (stream == nullptr) {
        TALV_ERR("%s:%d Popen failed. Command = %s", command);
        return -1;
    }
    char line[256];
    bool lineStart = true;
    bool found = false;
    while (!found && fgets(line, sizeof line, stream) != nullptr) {
        // Only the start of a line can carry the label, also when a long line comes in pieces.
        bool atStart = lineStart;
        lineStart = strchr(line, '\n') != nullptr;
        if (atStart) found = take_serial(line, buf, size);
    }
    TLIBCPclose(stream);
    if (!found) {
        TALV_ERR("%s:%d Can't find the module sn. Command = %s", command);
        return -1;
    }
    return 0;
}

TALVSAS_API int TALVEnclosureModuleSerialNumGet(const ENCLOSURE_INFO *pEnclosureInfo, char *buf, int size) {
    TALV_ERR_RETURN_IF(size < kMinBuffer, -1, "%s:%d Serial number buffer is too small");
    TALV_ERR_RETURN_IF(pEnclosureInfo == nullptr || buf == nullptr || pEnclosureInfo->expanderInfoList == nullptr, -1,
                       "%s:%d Incorrect parameter");
    const EXPANDER_INFO *handler = talv::device::handler_expander(pEnclosureInfo);
    if (handler == nullptr) return -1;
    return TALVModuleSerialNumGetByExpanderDevNode(handler->devNode, buf, size);
}

}  // extern "C"
