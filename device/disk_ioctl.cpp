#include "disk_ioctl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "fault_knob.h"
#include "guards.h"
#include "platform/state/enclosure_class.h"
#include "root.h"
#include "sysfs.h"

namespace talv {

namespace {

// Whether the knob line ends the request in failure: the disk node knows only "every use".
bool fails_now(std::string_view line) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    int from = 0;
    std::string_view key(line.data(), eq);
    std::string_view value(line.data() + eq + 1, line.size() - eq - 1);
    return fault::is_fail_knob(key, value, "ioctl", &from) && from == 1;
}

// True when the file (read from its start) holds the knob "fail.ioctl=1".
int holds_fail_knob(int fd, bool *fail) {
    *fail = false;
    char buf[4096];
    char line[64];
    size_t used = 0;
    bool overlong = false;
    off_t off = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        off += n;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                if (used < sizeof line) line[used++] = buf[i];
                else overlong = true;
                continue;
            }
            if (!overlong && fails_now(std::string_view(line, used))) *fail = true;
            used = 0;
            overlong = false;
        }
    }
    if (!overlong && fails_now(std::string_view(line, used))) *fail = true;
    return 0;
}

int write_all(int fd, const char *text, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, text, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// The plain-file stand-in of the disk node: record the request, then answer.
int record_request(int fd, unsigned long request, int status) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    // A last line without its break gets one first, so the record stays a line of its own.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) return -1;
    char line[64];
    int n = snprintf(line, sizeof line, "%sioctl=0x%lx %d\n", last != '\n' ? "\n" : "", request, status);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) {
        errno = EINVAL;
        return -1;
    }
    if (::lseek(fd, 0, SEEK_END) < 0 || write_all(fd, line, static_cast<size_t>(n)) != 0) return -1;
    bool fail = false;
    if (holds_fail_knob(fd, &fail) != 0) return -1;
    if (fail) {
        errno = EIO;
        return -1;
    }
    return 0;
}

bool is_device(const struct stat &st) { return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode); }

}  // namespace

int disk_led_open(const char *kernel_dev_path) {
    if (kernel_dev_path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // On the machine itself only a device node is opened: anything else found there (a stray
    // regular file) is never opened for writing.
    if (!root::is_set()) {
        struct stat st;
        if (root::stat(kernel_dev_path, &st) != 0) return -1;
        if (!is_device(st)) {
            errno = ENOTTY;
            return -1;
        }
    }
    return root::open(kernel_dev_path, O_RDWR | O_NOCTTY);
}

int disk_led_ioctl_fd(int fd, unsigned long request, int status) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    if (is_device(st)) return ::ioctl(fd, request, status);
    // A plain file stands in for the disk node only on a virtual appliance.
    if (S_ISREG(st.st_mode) && root::is_set()) {
        int rc = record_request(fd, request, status);
        int saved = errno;
        ::flock(fd, LOCK_UN);
        errno = saved;
        return rc;
    }
    errno = ENOTTY;
    return -1;
}

int disk_led_ioctl(const char *kernel_dev_path, unsigned long request, int status) {
    Fd fd(disk_led_open(kernel_dev_path));
    if (!fd.ok()) return -1;
    return disk_led_ioctl_fd(fd.get(), request, status);
}

int disk_led_show(const char *kernel_dev_path, int status) {
    if (kernel_dev_path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!root::is_set()) return 0;
    std::string_view dev(kernel_dev_path);
    if (!dev.starts_with("/dev/") || !sysfs::name_is_safe(kernel_dev_path + 5)) {
        errno = EINVAL;
        return -1;
    }
    sysfs::Path kpath;
    if (kpath.format("/sys/block/%s/device", kernel_dev_path + 5) != 0) return 0;
    Fd scsi(sysfs::open_dir(kpath.c_str()));
    if (!scsi.ok()) return 0;
    sysfs::DirList links;
    int rc = sysfs::list_dir_at(scsi.get(), "enclosure_device:", links);
    if (rc == -ENOMEM) {
        errno = ENOMEM;
        return -1;
    }
    if (rc != 0) return 0;
    namespace ec = enclosure_class;
    const char *fault = ec::bool_text(ec::fault_of_led(status));
    const char *locate = ec::bool_text(ec::locate_of_led(status));
    for (std::size_t i = 0; i < links.count(); ++i) {
        Fd comp(sysfs::open_dir_at(scsi.get(), links.name(i)));
        if (!comp.ok()) continue;
        for (const auto &[name, text] : {std::pair{"fault", fault}, std::pair{"locate", locate}}) {
            Fd fd(::openat(comp.get(), name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            if (!fd.ok() || write_all(fd.get(), text, strlen(text)) != 0) return -1;
        }
    }
    return 0;
}

}  // namespace talv
