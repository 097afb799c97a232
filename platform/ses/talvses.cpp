// Enclosure-services access (stand-in). Expanders are found in sysfs; each expander's
// enclosure-services device `/dev/sgN` is a state file (see state_file.h).
#include "talvses.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <string_view>

#include "errors.h"
#include "guards.h"
#include "root.h"
#include "stand_in_errors.h"
#include "state_file.h"
#include "sysfs.h"

namespace {

using talv::state::StateFile;

// "/dev/" and one file name, nothing that leaves the folder.
bool valid_device_path(const char *path) {
    if (path == nullptr) return false;
    std::string_view p(path, strnlen(path, PATH_MAX));
    if (p.size() >= PATH_MAX || !p.starts_with("/dev/")) return false;
    return talv::sysfs::name_is_safe(path + 5);
}

// Printable text without line breaks, so that it stays one value of the state file.
bool printable(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// Opens the device state of `path` for `call` and applies the call's fault knob.
int begin(StateFile &f, const char *path, const char *call, bool write) {
    if (!valid_device_path(path)) return TALV_STAND_IN_BAD_PARAM();
    if (f.open(path, write) != 0) return TALV_STAND_IN_ERRNO_ERROR();
    int fault = f.fault(call);
    if (fault < 0) return TALV_STAND_IN_ERRNO_ERROR();
    if (fault > 0) return TALV_STAND_IN_DEVICE_ERROR();
    return 0;
}

// One int of the device state.
int read_int(const char *path, const char *call, const char *key, int *out) {
    if (out == nullptr) return TALV_STAND_IN_BAD_PARAM();
    StateFile f;
    if (begin(f, path, call, false) != 0) return -1;
    int v = 0;
    if (!f.get_int(key, &v)) return TALV_STAND_IN_DEVICE_ERROR();
    *out = v;
    return 0;
}

// Per-element values `<group>.<n>.<field>` for n = 1..min(count, <group>.count).
int read_array(const char *path, const char *call, const char *group, const char *field, int *out, int count) {
    if (out == nullptr || count < 1) return TALV_STAND_IN_BAD_PARAM();
    StateFile f;
    if (begin(f, path, call, false) != 0) return -1;
    char key[64];
    snprintf(key, sizeof key, "%s.count", group);
    int reported = 0;
    if (!f.get_int(key, &reported) || reported < 0) return TALV_STAND_IN_DEVICE_ERROR();
    int n = reported < count ? reported : count;
    for (int i = 0; i < n; ++i) {
        snprintf(key, sizeof key, "%s.%d.%s", group, i + 1, field);
        if (!f.get_int(key, &out[i])) return TALV_STAND_IN_DEVICE_ERROR();
    }
    return 0;
}

// Changes the device state under the exclusive lock: `change(f)` returns 0, or -1 having
// recorded its error.
template <typename Change>
int update(const char *path, const char *call, Change &&change) {
    StateFile f;
    if (begin(f, path, call, true) != 0) return -1;
    if (change(f) != 0) return -1;
    if (f.commit() != 0) return TALV_STAND_IN_ERRNO_ERROR();
    return 0;
}

int set_int(StateFile &f, std::string_view key, int value) {
    return f.set_int(key, value) == 0 ? 0 : TALV_STAND_IN_ERRNO_ERROR();
}

int set_text(StateFile &f, std::string_view key, std::string_view value) {
    return f.set(key, value) == 0 ? 0 : TALV_STAND_IN_ERRNO_ERROR();
}

// A fan number the device reports (1..fan.count).
int check_fan(const StateFile &f, int fan) {
    int count = 0;
    if (!f.get_int("fan.count", &count) || fan > count) return TALV_STAND_IN_DEVICE_ERROR();
    return 0;
}

// ---- images

// CRC-32 (IEEE 802.3, reflected, as zlib computes it) continued over `data`.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char *data, size_t len) {
    crc = ~crc;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Reads the image the way a download would: a regular file, read to its end. The path is the
// caller's own file, taken as given. 0 with its size and checksum, or -1 with errno.
int read_image(const char *file, unsigned long long *size, std::uint32_t *crc) {
    talv::Fd fd(::open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    *size = 0;
    *crc = 0;
    unsigned char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return 0;
        *crc = crc32_update(*crc, buf, static_cast<size_t>(n));
        *size += static_cast<unsigned long long>(n);
        if (*size > static_cast<unsigned long long>(TALVSES_IMAGE_SIZE_MAX)) {
            errno = EFBIG;
            return -1;
        }
    }
}

// ---- enumeration in sysfs

// A kernel expander name, safe to place in a glob pattern.
bool valid_expander_name(const char *name) {
    if (name == nullptr) return false;
    std::string_view n(name, strnlen(name, NAME_MAX + 1));
    if (n.size() > NAME_MAX || !n.starts_with("expander-") || n.size() == 9) return false;
    return n.find_first_of("/*?[]\\") == std::string_view::npos && n.find("..") == std::string_view::npos;
}

// True when the SCSI device folder open as `dir` has type 13.
bool is_enclosure_type(int dir) {
    talv::Fd fd(::openat(dir, "type", O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    char text[16];
    ssize_t got = ::read(fd.get(), text, sizeof text - 1);
    if (got <= 0) return false;
    text[got] = '\0';
    int type = -1;
    return talv::state::parse_int(std::string_view(text, strcspn(text, "\n")), &type) && type == 13;
}

// A generic device name "sg" followed by digits.
bool valid_sg_name(std::string_view name) {
    if (name.size() < 3 || !name.starts_with("sg")) return false;
    for (char c : name.substr(2)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The sgN of the expander's own enclosure-services target: 1 found (copied to node), 0 none, -1
// error (errno). The targets are those of NAME/device/port-*/end_device-*/target*/*/, in that
// order, walked from the expander's folder.
int ses_node(const char *name, char *node, size_t size) {
    talv::sysfs::Path device;
    if (device.format("/sys/class/sas_expander/%s/device", name) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = talv::sysfs::open_dir(device.c_str());
    if (fd == -ENOMEM || fd == -ENAMETOOLONG) {  // out of memory, or too deep for the kernel to show
        errno = -fd;
        return -1;
    }
    if (fd < 0) return 0;
    talv::Fd dir(fd);
    static const char *const kTargets[] = {"port-", "end_device-", "target", ""};
    int rc = talv::sysfs::walk(dir.get(), kTargets, 4, [&](int target, const char *lun, const char *) {
        if (strchr(lun, ':') == nullptr) return 0;  // uevent, subsystem, power: not a SCSI device
        talv::Fd device_dir(talv::sysfs::open_dir_at(target, lun));
        if (!device_dir.ok() || !is_enclosure_type(device_dir.get())) return 0;
        talv::Fd generic(talv::sysfs::open_dir_at(device_dir.get(), "scsi_generic"));
        if (!generic.ok()) return 0;
        talv::sysfs::DirList nodes;
        int listed = talv::sysfs::list_dir_at(generic.get(), "sg", nodes);
        if (listed == -ENOMEM) return listed;
        for (size_t j = 0; listed == 0 && j < nodes.count(); ++j) {
            std::string_view sg(nodes.name(j));
            if (!valid_sg_name(sg)) continue;
            if (sg.size() >= size) return -ERANGE;
            memcpy(node, sg.data(), sg.size());
            node[sg.size()] = '\0';
            return 1;
        }
        return 0;
    });
    if (rc < 0) {
        errno = rc == -ENOMEM || rc == -ERANGE ? -rc : EIO;
        return -1;
    }
    return rc;
}

// The knob of a call without a device file.
int faults_file_check(const char *call) {
    int fault = talv::state::faults_file_fault(call);
    if (fault < 0) return TALV_STAND_IN_ERRNO_ERROR();
    if (fault > 0) return TALV_STAND_IN_DEVICE_ERROR();
    return 0;
}

}  // namespace

extern "C" {

TSES_API int TALVSESExpanderEnum(PTLIBC_SZLIST *list) {
    if (list == nullptr) return TALV_STAND_IN_BAD_PARAM();
    if (faults_file_check(__func__) != 0) return -1;
    talv::Glob expanders;
    int rc = talv::root::glob("/sys/class/sas_expander/expander-*", 0, expanders.fill());
    if (rc == GLOB_NOMATCH) return 0;
    if (rc != 0) {
        errno = rc == GLOB_NOSPACE ? ENOMEM : EIO;
        return TALV_STAND_IN_ERRNO_ERROR();
    }
    for (size_t i = 0; i < expanders.count(); ++i) {
        const char *slash = strrchr(expanders[i], '/');
        const char *name = slash != nullptr ? slash + 1 : expanders[i];
        if (!valid_expander_name(name)) continue;
        char node[NAME_MAX + 1];
        int found = ses_node(name, node, sizeof node);
        if (found < 0) return TALV_STAND_IN_ERRNO_ERROR();
        if (found == 0) continue;
        if (TLIBCSzListPush(list, name) < 0) return -1;  // the list recorded its error
    }
    return 0;
}

TSES_API int TALVSESExpanderDevNodeGet(const char *name, char *buf, int size) {
    if (!valid_expander_name(name) || buf == nullptr || size < 1) return TALV_STAND_IN_BAD_PARAM();
    if (faults_file_check(__func__) != 0) return -1;
    int found = ses_node(name, buf, static_cast<size_t>(size));
    if (found < 0 && errno == ERANGE) {
        TALV_SET_ERR(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (found < 0) return TALV_STAND_IN_ERRNO_ERROR();
    if (found == 0) return TALV_STAND_IN_DEVICE_ERROR();
    return 0;
}

TSES_API int TALVSESTempGet(const char *path, int *temperature) {
    return read_int(path, __func__, "temperature", temperature);
}

TSES_API int TALVSESFanSpeedGet(const char *path, int *speeds, int count) {
    return read_array(path, __func__, "fan", "speed", speeds, count);
}

TSES_API int TALVSESFanSpeedRPMGet(const char *path, int *rpms, int count) {
    return read_array(path, __func__, "fan", "rpm", rpms, count);
}

TSES_API int TALVSESFanStatusGet(const char *path, int *status, int count) {
    return read_array(path, __func__, "fan", "status", status, count);
}

TSES_API int TALVSESRedundantPowerStatusGet(const char *path, int *status, int count) {
    return read_array(path, __func__, "power", "status", status, count);
}

TSES_API int TALVSESFanSpeedSet(const char *path, int fan, int level) {
    if (level < TALVSES_FAN_LEVEL_MIN || level > TALVSES_FAN_LEVEL_MAX) return TALV_STAND_IN_BAD_PARAM();
    if (fan < 1) return TALV_STAND_IN_BAD_PARAM();
    return update(path, __func__, [&](StateFile &f) {
        char key[32];
        snprintf(key, sizeof key, "fan.%d.level", fan);
        return check_fan(f, fan) != 0 ? -1 : set_int(f, key, level);
    });
}

TSES_API int TALVSESFanStop(const char *path, int fan) {
    if (fan < 1) return TALV_STAND_IN_BAD_PARAM();
    return update(path, __func__, [&](StateFile &f) {
        char key[32];
        snprintf(key, sizeof key, "fan.%d.stopped", fan);
        return check_fan(f, fan) != 0 ? -1 : set_int(f, key, 1);
    });
}

TSES_API int TALVSESBoardLocGet(const char *path, int *location) {
    return read_int(path, __func__, "board_location", location);
}

TSES_API int TALVSESButtonDetectGet(const char *path, int *state) { return read_int(path, __func__, "button", state); }

TSES_API int TALVSESCheckPartnerModuleGet(const char *path, int *state) {
    return read_int(path, __func__, "partner_module", state);
}

TSES_API int TALVSESHeartbeatGet(const char *path, int *beat) { return read_int(path, __func__, "heartbeat", beat); }

TSES_API int TALVSESHeartbeatTimerGet(const char *path, int *seconds) {
    return read_int(path, __func__, "heartbeat.timer", seconds);
}

TSES_API int TALVSESBuzzerMute(const char *path, int first, int second) {
    return update(path, __func__, [&](StateFile &f) {
        char value[32];
        snprintf(value, sizeof value, "%d %d", first, second);
        return set_text(f, "buzzer.mute", value);
    });
}

TSES_API int TALVSESDisplayDisable(const char *path) {
    return update(path, __func__, [](StateFile &f) { return set_text(f, "display", "off"); });
}

TSES_API int TALVSESFaultySet(const char *path, int faulty) {
    return update(path, __func__, [&](StateFile &f) { return set_int(f, "faulty", faulty); });
}

TSES_API int TALVSESHeartbeatSet(const char *path) {
    return update(path, __func__, [](StateFile &f) {
        int beat = 0;
        std::string_view text;
        if (f.get("heartbeat", &text) && !talv::state::parse_int(text, &beat)) return TALV_STAND_IN_DEVICE_ERROR();
        return set_int(f, "heartbeat", beat == INT_MAX ? 0 : beat + 1);
    });
}

TSES_API int TALVSESHeartbeatTimerSet(const char *path, int seconds) {
    if (seconds < 0) return TALV_STAND_IN_BAD_PARAM();
    return update(path, __func__, [&](StateFile &f) { return set_int(f, "heartbeat.timer", seconds); });
}

TSES_API int TALVSESPowerOffRequest(const char *path) {
    return update(path, __func__, [](StateFile &f) { return set_int(f, "power_off", 1); });
}

TSES_API int TALVSESIDSet(const char *path, const char *idText) {
    if (idText == nullptr) return TALV_STAND_IN_BAD_PARAM();
    std::string_view id(idText, strnlen(idText, 12));
    if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string_view::npos) {
        return TALV_STAND_IN_BAD_PARAM();
    }
    return update(path, __func__, [&](StateFile &f) { return set_text(f, "id", id); });
}

TSES_API int TALVSESSendStrInDiag(const char *path, char *buf, int len, int *flag) {
    if (buf == nullptr || len < 1 || flag == nullptr) return TALV_STAND_IN_BAD_PARAM();
    StateFile f;
    if (begin(f, path, __func__, false) != 0) return -1;
    std::string_view text;
    if (!f.get("eeprom", &text)) text = {};
    size_t n = text.size() < static_cast<size_t>(len) ? text.size() : static_cast<size_t>(len) - 1;
    talv::state::copy_view(buf, text.substr(0, n));
    buf[n] = '\0';
    return 0;
}

TSES_API int TALVSESSendStrOutDiag(const char *path, const char *str, int len) {
    if (str == nullptr || len < 0) return TALV_STAND_IN_BAD_PARAM();
    std::string_view text(str, strnlen(str, static_cast<size_t>(len)));
    if (!printable(text)) return TALV_STAND_IN_BAD_PARAM();
    return update(path, __func__, [&](StateFile &f) { return set_text(f, "eeprom", text); });
}

TSES_API int TALVSESFirmwareUpdate(const char *path, const char *file, int kind) {
    if (file == nullptr || file[0] == '\0' || (kind != 0 && kind != 1)) return TALV_STAND_IN_BAD_PARAM();
    std::string_view name(file, strnlen(file, PATH_MAX));
    if (name.size() >= PATH_MAX || !printable(name)) return TALV_STAND_IN_BAD_PARAM();
    // The image's size is checked before the state file is locked: an empty one is no image, and
    // one larger than an expander takes is not read at all.
    struct stat image {};
    if (::stat(file, &image) == 0 && S_ISREG(image.st_mode) &&
        (image.st_size == 0 || image.st_size > TALVSES_IMAGE_SIZE_MAX)) {
        return TALV_STAND_IN_BAD_PARAM();
    }
    return update(path, __func__, [&](StateFile &f) {
        int count = 0;
        std::string_view text;
        if (f.get("firmware.count", &text) && (!talv::state::parse_int(text, &count) || count < 0)) {
            return TALV_STAND_IN_DEVICE_ERROR();
        }
        if (count == INT_MAX) return TALV_STAND_IN_DEVICE_ERROR();
        unsigned long long size = 0;
        std::uint32_t crc = 0;
        if (read_image(file, &size, &crc) != 0) return TALV_STAND_IN_ERRNO_ERROR();
        char key[32];
        char value[PATH_MAX + 64];
        snprintf(key, sizeof key, "firmware.%d", count + 1);
        snprintf(value, sizeof value, "%d %llu %08x %s", kind, size, static_cast<unsigned>(crc), file);
        if (set_text(f, key, value) != 0) return -1;
        return set_int(f, "firmware.count", count + 1);
    });
}

TSES_API int TALVSESDiskLedSet(const char *path, int element, int status) {
    if (element < 1 || status < 0 || status > 3) return TALV_STAND_IN_BAD_PARAM();
    return update(path, __func__, [&](StateFile &f) {
        char key[32];
        snprintf(key, sizeof key, "led.%d", element);
        return set_int(f, key, status);
    });
}

TSES_API int TALVSESDiskPowerSet(const char *path, int element, int status) {
    if (element < 1 || (status != 0 && status != 1)) return TALV_STAND_IN_BAD_PARAM();
    int result = 0;
    int rc = update(path, __func__, [&](StateFile &f) {
        std::string_view text;
        if (f.get("disk_power.result", &text) &&
            (!talv::state::parse_int(text, &result) || (result != 0 && result != 1))) {
            return TALV_STAND_IN_DEVICE_ERROR();
        }
        char key[32];
        snprintf(key, sizeof key, "disk_power.%d", element);
        return set_int(f, key, status);
    });
    return rc != 0 ? -1 : result;
}

}  // extern "C"
