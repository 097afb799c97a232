// sysfs.h - the one reader of sysfs and of the appliance's own files.
//
// Paths are kernel form ("/sys/class/sas_host/host6/..."); the root is added by common/root at the
// system call. A path is built printf-style in a Path, which refuses a path that does not fit
// (ENAMETOOLONG) instead of cutting it. Every component taken from outside input (a caller's
// device name, a name read from a file) is checked with name_is_safe before it goes into a path.
//
// Nothing here logs: the functions answer 0 or a negative errno, and the caller logs in its own
// words (the exported readers keep their log lines). Results that own memory or a glob come back
// in owning objects.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cstddef>

#include "alloc.h"
#include "guards.h"

namespace talv::sysfs {

// The kernel's SAS transport classes and block devices, without a trailing "/".
inline constexpr char kSasHostClass[] = "/sys/class/sas_host";
inline constexpr char kSasExpanderClass[] = "/sys/class/sas_expander";
inline constexpr char kSasDeviceClass[] = "/sys/class/sas_device";
inline constexpr char kScsiHostClass[] = "/sys/class/scsi_host";
inline constexpr char kBlockClass[] = "/sys/block";
// Where the kernel's PCI root folders begin; a root's name continues behind this text.
inline constexpr char kPciDevicesPrefix[] = "/sys/devices/pci";
// Device nodes.
inline constexpr char kDevFolder[] = "/dev";

// The appliance's hardware version file: its model name, possibly with a "-j..." suffix.
inline constexpr char kHwVersionPath[] = "/proc/sys/kernel/talv_hw_version";

// A kernel object name is one path component: not empty, no "/", and not "." or "..". Names that
// fail this never reach a path, so outside input cannot steer a reader elsewhere.
bool name_is_safe(const char *name);
// The same check for a name held in a fixed field of `max` bytes (a record's device node name):
// a name with no terminator inside the field is refused, and nothing past the field is read.
bool name_is_safe(const char *name, std::size_t max);

// A kernel-form path of at most PATH_MAX - 1 characters.
class Path {
public:
    Path() noexcept { text_[0] = '\0'; }
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;

    // Builds the path from a printf format. 0, or a negative errno: -ENAMETOOLONG when it does
    // not fit (the text then holds the part that fit, for a log line), -EINVAL on a format error.
    int format(const char *fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
    int vformat(const char *fmt, va_list ap) noexcept __attribute__((format(printf, 2, 0)));

    const char *c_str() const noexcept { return text_; }
    // The text behind the last "/"; nullptr when the path has none.
    const char *last_component() const noexcept;
    // Where realpath_of writes.
    char *data() noexcept { return text_; }
    static constexpr std::size_t capacity() noexcept { return sizeof(text_); }

private:
    char text_[PATH_MAX];
};

// The host path of a kernel-form path (the root in front of it), for programs of the host that
// are handed files of the appliance. 0, or -ENAMETOOLONG / -EINVAL.
int host_path_of(const char *kpath, Path &out) noexcept;

// The node's path in /dev ("/dev/sg3"). 0, -EINVAL for a node name that is not one safe
// component, -ENAMETOOLONG when it does not fit.
int dev_path(Path &out, const char *node) noexcept;
// The same for a node name held in a fixed field of `max` bytes (see name_is_safe).
int dev_path(Path &out, const char *node, std::size_t max) noexcept;

// The first line of the file, at most size - 1 characters, with every trailing newline and space
// stripped (a line of only those becomes empty text). 0; or a negative errno: the open's, -EINVAL
// for a missing argument, -ENODATA when the file is empty (`buf` then holds empty text).
int read_line(const char *kpath, char *buf, std::size_t size) noexcept;

// The whole first line, its newline included, in memory of the allocator (so that out of memory is
// a visible failure). 0 with the line (empty at end of file) and its length; or a negative errno:
// the open's, -ENOMEM when memory ran out.
int read_line_alloc(const char *kpath, Malloced<char> &line, std::size_t *len) noexcept;

// A text as a hexadecimal number ("0x" optional): 0 with the value, -EINVAL for no digits or
// anything but digits behind them, -ERANGE for more than 64 bits. `out` is written only on success.
int parse_u64_hex(const char *text, uint64_t *out) noexcept;

// The first line as a hexadecimal number ("0x" optional, as sysfs writes SAS addresses). Only a
// whole number is accepted: -EINVAL for no digits or anything but digits behind them, -ERANGE for
// more than 64 bits; or the read's error. `out` is written only on success.
int read_u64_hex(const char *kpath, uint64_t *out) noexcept;

// The first line as a decimal int (an optional "-", then digits, nothing else). -EINVAL for text
// that is not a whole number, -ERANGE outside int; or the read's error. `out` only on success.
int read_int(const char *kpath, int *out) noexcept;

// Canonical path of `kpath` in kernel form (links followed, the root stripped). 0, or a negative
// errno (-EXDEV for a path that leads outside the root).
int realpath_of(const char *kpath, Path &out) noexcept;

// The place the relative link target `target` names from the folder `path` (kernel form, plain,
// `used` characters; PATH_MAX bytes of room), resolved lexically in place: "." and empty components
// dropped, ".." taking back one component and never climbing above "/". 0 with the place in `path`;
// kByNameAboveRoot when a ".." met "/" (the place is then as if it stopped there); kByNameCannotTell
// for a ".." behind a named component (it would undo a place that may itself be a link) or an
// absolute target; -ENAMETOOLONG when it does not fit.
inline constexpr int kByNameAboveRoot = 1;
inline constexpr int kByNameCannotTell = 2;
int link_target_by_name(char *path, std::size_t used, const char *target) noexcept;

// Where the sysfs link `kpath` leads, in kernel form, at the cost of one readlink: the link's
// relative target is resolved against the link's folder lexically ("." dropped, ".." takes back one
// component and never climbs above "/", so the result stays under the root). The result is checked
// to be the object the link reaches (same device and inode) and not itself a link; where it is not
// (a link that leads to a link, an absolute target, a ".." behind a named component, a folder of
// `kpath` that is not in plain form), and for a `kpath` that is no link, realpath_of answers
// instead. 0, or a negative errno (-EXDEV for a link that leads outside the root).
int link_path_of(const char *kpath, Path &out) noexcept;

// link_path_of that also opens the place found: `place` gets a descriptor of it (O_PATH, a link
// not followed; close-on-exec) for reads relative to it, such as link_path_at of a link inside it.
// The check of the place found by name is made on that descriptor, so the place costs one walk of
// its path. 0, or link_path_of's negative errno (`place` then holds nothing).
int link_path_open(const char *kpath, Path &out, Fd &place) noexcept;

// link_path_of of the link `name` (one safe component) in the folder `dirfd`, whose kernel-form
// path is `dirpath` (the folder that path names, as link_path_open gives it): the link is read and
// followed relative to the descriptor, so only the place found is walked by name. The same answer
// as link_path_of of "dirpath/name". 0, or a negative errno (-EINVAL for a missing or unsafe
// argument, -EBADF for no descriptor, -ENAMETOOLONG).
int link_path_at(int dirfd, const char *dirpath, const char *name, Path &out) noexcept;

// Expands a kernel-form pattern; the matches come back in kernel form, owned by `out`. The result
// of glob(3): 0, GLOB_NOMATCH, GLOB_NOSPACE or GLOB_ABORTED (a pattern that does not fit aborts).
int glob_of(const char *kpattern, Glob &out) noexcept;

// glob_of of a pattern built printf-style into `pattern` (kept for the caller's log lines); a
// pattern that does not fit gives GLOB_ABORTED.
int glob_of(Glob &out, Path &pattern, const char *fmt, ...) noexcept __attribute__((format(printf, 3, 4)));

// A first line held in memory (as read_line_alloc gives it, newline included) read as read_u64_hex
// reads the file: 0 with the number, or -EINVAL / -ERANGE.
int u64_hex_of_line(const char *line, std::size_t len, uint64_t *out) noexcept;

// ---- Reads relative to an open folder
// A device folder is opened once and descended with openat, so that a walk below it never goes
// back to the root through the deep links of a long chain (an expander's folder lies inside the
// folder of every expander before it).

// Opens a folder (kernel form) for reads relative to it. A descriptor (close-on-exec), or a
// negative errno.
int open_dir(const char *kpath) noexcept;
// Opens the folder `name` (a relative path, links followed) below the folder `dirfd`.
int open_dir_at(int dirfd, const char *name) noexcept;

// read_line, read_u64_hex and read_line_alloc of the file `name` (a relative path) below the folder `dirfd`.
int read_line_at(int dirfd, const char *name, char *buf, std::size_t size) noexcept;
int read_u64_hex_at(int dirfd, const char *name, uint64_t *out) noexcept;
int read_line_alloc_at(int dirfd, const char *name, Malloced<char> &line, std::size_t *len) noexcept;

class DirList;
namespace detail {
// list_dir_at; `rewind` false for a descriptor not read before.
int list_entries(int dirfd, const char *prefix, DirList &out, bool rewind) noexcept;
}  // namespace detail

// The entries of one folder whose names begin with a prefix, sorted as glob(3) sorts its matches
// (strcoll), with their d_type. Names beginning with "." are never listed.
class DirList {
public:
    DirList() noexcept = default;
    ~DirList();
    DirList(const DirList &) = delete;
    DirList &operator=(const DirList &) = delete;

    std::size_t count() const noexcept { return count_; }
    const char *name(std::size_t i) const noexcept { return text_ + entries_[i].offset; }
    // DT_DIR, DT_LNK, DT_REG ..., or DT_UNKNOWN where the file system does not tell.
    unsigned char type(std::size_t i) const noexcept { return entries_[i].type; }

private:
    friend int detail::list_entries(int dirfd, const char *prefix, DirList &out, bool rewind) noexcept;
    struct Entry {
        std::size_t offset;
        unsigned char type;
    };
    void clear() noexcept;
    char *text_ = nullptr;
    Entry *entries_ = nullptr;
    std::size_t count_ = 0;
};

// Lists the folder `dirfd` into `out` (memory from the allocator). 0, or a negative errno
// (-ENOMEM when memory ran out; `out` is then empty).
int list_dir_at(int dirfd, const char *prefix, DirList &out) noexcept;

// A glob pattern of the form "p1*/p2*/.../pn*" walked below the folder `dirfd`, in the order glob
// gives its matches: levels[0 .. n-2] name folders by the beginning of their names ("" matches
// every name not beginning with "."), levels[n-1] the entries wanted. For each wanted entry,
// visit(parent, name, rel) is called with the folder that holds it, its name and its path relative
// to `dirfd` ("port-6:0:5/end_device-6:0:5/.../block:sas5"); it returns 0 to go on, anything else
// ends the walk with that value. A folder that cannot be opened is passed over, as glob passes it
// over. 0 when the walk ended, visit's value, or a negative errno (-ENOMEM, -ENAMETOOLONG).
template <typename Visit>
int walk(int dirfd, const char *const *levels, std::size_t n, Visit &&visit) noexcept;

// ---- The disk of a SCSI device folder
// The appliance's kernel keeps the deprecated link `block:NAME` (to `block/NAME`) in the folder of
// a disk's SCSI device; a current kernel has only the folder `block/NAME/`. The disk of a SCSI
// device folder is its `block:` entry where there is one (every one, in name order, as the
// pattern `.../block:*` matches them), else the one entry of its `block/` folder; a folder with
// neither, or with several entries in `block/`, holds no disk.

// The entries of the disk of the SCSI device folder `scsifd`: visit(entry) with "block:sas5" or
// "block/sas5", a path relative to that folder that leads to the disk's block folder. visit
// returns 0 to go on, anything else ends the walk with that value. 0, visit's value, or -ENOMEM.
template <typename Visit>
int scsi_device_disks_at(int scsifd, Visit &&visit) noexcept;

// The disks of the SCSI devices below the folder `dirfd` (a host's or an expander's device folder)
// along "port-*/end_device-*/target*/*", in the order the legacy pattern
// "port-*/end_device-*/target*/*/block:*" gives its matches: visit(scsifd, entry, rel) with the
// SCSI device folder open, the disk's entry in it (as scsi_device_disks_at gives it) and the entry's
// path relative to `dirfd`. 0 when the walk ended, visit's value, or a negative errno (-ENOMEM,
// -ENAMETOOLONG).
template <typename Visit>
int walk_port_disks(int dirfd, Visit &&visit) noexcept;

// The block device name a disk path ends in: NAME of ".../block:NAME" or ".../block/NAME";
// nullptr for a path of neither form.
const char *disk_name_of_path(const char *path) noexcept;

// Cuts the hardware version text at its first "-j": the model name without its suffix.
void hw_version_cut(char *text) noexcept;

// The appliance's hardware version, read from kHwVersionPath like read_line and cut with
// hw_version_cut. 0, or the read's negative errno.
int hw_version(char *buf, std::size_t size) noexcept;

namespace detail {

template <typename Visit>
int walk_level(int dirfd, const char *const *levels, std::size_t n, char *rel, std::size_t used, Visit &visit,
               bool rewind) {
    DirList list;
    int rc = list_entries(dirfd, levels[0], list, rewind);
    if (rc == -ENOMEM) return rc;
    if (rc != 0) return 0;
    for (std::size_t i = 0; i < list.count(); ++i) {
        const char *name = list.name(i);
        std::size_t len = strlen(name);
        if (used + len + 2 > PATH_MAX) return -ENAMETOOLONG;
        memcpy(rel + used, name, len + 1);
        if (n == 1) {
            rc = visit(dirfd, name, static_cast<const char *>(rel));
        } else {
            if (list.type(i) == DT_REG) continue;  // never a folder
            Fd sub(open_dir_at(dirfd, name));
            if (!sub.ok()) continue;
            rel[used + len] = '/';
            rel[used + len + 1] = '\0';
            rc = walk_level(sub.get(), levels + 1, n - 1, rel, used + len + 1, visit, false);
        }
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace detail

template <typename Visit>
int walk(int dirfd, const char *const *levels, std::size_t n, Visit &&visit) noexcept {
    if (levels == nullptr || n == 0) return -EINVAL;
    char rel[PATH_MAX];
    rel[0] = '\0';
    return detail::walk_level(dirfd, levels, n, rel, 0, visit, true);
}

template <typename Visit>
int scsi_device_disks_at(int scsifd, Visit &&visit) noexcept {
    DirList links;
    int rc = list_dir_at(scsifd, "block:", links);
    if (rc == -ENOMEM) return rc;
    if (rc == 0 && links.count() > 0) {
        for (std::size_t i = 0; i < links.count(); ++i) {
            rc = visit(links.name(i));
            if (rc != 0) return rc;
        }
        return 0;
    }
    Fd block(open_dir_at(scsifd, "block"));
    if (!block.ok()) return 0;
    DirList disks;
    rc = list_dir_at(block.get(), "", disks);
    if (rc == -ENOMEM) return rc;
    if (rc != 0 || disks.count() != 1 || !name_is_safe(disks.name(0))) return 0;
    char entry[sizeof "block/" + NAME_MAX];
    if (snprintf(entry, sizeof entry, "block/%s", disks.name(0)) >= static_cast<int>(sizeof entry)) return 0;
    return visit(static_cast<const char *>(entry));
}

template <typename Visit>
int walk_port_disks(int dirfd, Visit &&visit) noexcept {
    static const char *const kScsiDevices[] = {"port-", "end_device-", "target", ""};
    return walk(dirfd, kScsiDevices, 4, [&](int parent, const char *name, const char *rel) {
        // A target folder also holds the driver core's entries (uevent, subsystem, power): only an
        // "H:C:T:L" name is a SCSI device.
        if (strchr(name, ':') == nullptr) return 0;
        Fd scsi(open_dir_at(parent, name));
        if (!scsi.ok()) return 0;  // not a folder: nothing a pattern through it would match
        return scsi_device_disks_at(scsi.get(), [&](const char *entry) {
            char path[PATH_MAX];
            if (snprintf(path, sizeof path, "%s/%s", rel, entry) >= static_cast<int>(sizeof path)) return -ENAMETOOLONG;
            return visit(scsi.get(), entry, static_cast<const char *>(path));
        });
    });
}

}  // namespace talv::sysfs
