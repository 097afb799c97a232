#include "sysfs.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "root.h"

namespace talv::sysfs {

namespace {

int neg_errno() { return errno != 0 ? -errno : -EIO; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether `p` is one or more digits of `base` (10 or 16) and nothing else.
bool whole_digits(const char *p, int base) {
    if (*p == '\0') return false;
    for (; *p != '\0'; ++p) {
        if (base == 16 ? !is_hex_digit(*p) : (*p < '0' || *p > '9')) return false;
    }
    return true;
}

// A whole decimal int (an optional "-", then digits). 0, -EINVAL or -ERANGE; `out` only on success.
int parse_int(const char *text, int *out) {
    if (!whole_digits(text[0] == '-' ? text + 1 : text, 10)) return -EINVAL;
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return -ERANGE;
    *out = static_cast<int>(v);
    return 0;
}

// The first line for a number: enough room for any whole number with some to spare, so that a
// longer line is seen as not a number rather than cut into one.
constexpr std::size_t kNumberLine = 64;

}  // namespace

bool name_is_safe(const char *name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (strchr(name, '/') != nullptr) return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool name_is_safe(const char *name, std::size_t max) {
    return name != nullptr && strnlen(name, max) < max && name_is_safe(name);
}

int Path::format(const char *fmt, ...) noexcept {
    va_list ap;
    va_start(ap, fmt);
    int rc = vformat(fmt, ap);
    va_end(ap);
    return rc;
}

int Path::vformat(const char *fmt, va_list ap) noexcept {
    if (fmt == nullptr) {
        text_[0] = '\0';
        return -EINVAL;
    }
    int n = vsnprintf(text_, sizeof text_, fmt, ap);
    if (n < 0) {
        text_[0] = '\0';
        return -EINVAL;
    }
    if (static_cast<std::size_t>(n) >= sizeof text_) return -ENAMETOOLONG;
    return 0;
}

const char *Path::last_component() const noexcept {
    const char *slash = strrchr(text_, '/');
    return slash != nullptr ? slash + 1 : nullptr;
}

int host_path_of(const char *kpath, Path &out) noexcept {
    if (root::resolve(kpath, out.data(), Path::capacity()) != 0) {
        out.data()[0] = '\0';
        return neg_errno();
    }
    return 0;
}

int dev_path(Path &out, const char *node) noexcept {
    if (!name_is_safe(node)) {
        out.data()[0] = '\0';
        return -EINVAL;
    }
    return out.format("%s/%s", kDevFolder, node);
}

int dev_path(Path &out, const char *node, std::size_t max) noexcept {
    if (!name_is_safe(node, max)) {
        out.data()[0] = '\0';
        return -EINVAL;
    }
    return out.format("%s/%s", kDevFolder, node);
}

namespace {

// A file read character by character straight off its descriptor (open, read, close: a sysfs
// attribute comes in one read).
class Reader {
public:
    // Opens `name` below the folder `dirfd` (AT_FDCWD: a kernel-form path, the root applied).
    int open(int dirfd, const char *name) {
        if (name == nullptr) return -EINVAL;
        fd_.reset(dirfd == AT_FDCWD ? root::open(name, O_RDONLY) : ::openat(dirfd, name, O_RDONLY | O_CLOEXEC));
        return fd_.ok() ? 0 : neg_errno();
    }
    // The next character, or EOF at the end or on a read error (as getc gives it).
    int get() {
        if (pos_ == len_) {
            if (end_) return EOF;
            ssize_t n;
            do {
                n = ::read(fd_.get(), buf_, sizeof buf_);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                end_ = true;
                return EOF;
            }
            len_ = static_cast<std::size_t>(n);
            pos_ = 0;
        }
        return static_cast<unsigned char>(buf_[pos_++]);
    }

private:
    Fd fd_;
    char buf_[512];
    std::size_t len_ = 0;
    std::size_t pos_ = 0;
    bool end_ = false;
};

// read_line from an open file, telling also whether the whole first line fit (`whole`) and, when
// asked, how many bytes the buffer holds (NUL bytes of a damaged file included).
int read_first_line_from(Reader &file, char *buf, std::size_t size, bool *whole, std::size_t *kept = nullptr) {
    // One line of at most size - 1 characters, its newline included when it fits.
    std::size_t len = 0;
    *whole = false;
    while (len < size - 1) {
        int c = file.get();
        if (c == EOF) {
            *whole = true;
            break;
        }
        buf[len++] = static_cast<char>(c);
        if (c == '\n') {
            *whole = true;
            break;
        }
    }
    if (!*whole) {
        int c = file.get();
        *whole = c == EOF || c == '\n';
    }
    buf[len] = '\0';
    if (len == 0) return -ENODATA;

    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == ' ')) buf[--len] = '\0';
    if (kept != nullptr) *kept = len;
    return 0;
}

int read_first_line(int dirfd, const char *kpath, char *buf, std::size_t size, bool *whole,
                    std::size_t *kept = nullptr) {
    if (buf == nullptr || size == 0) return -EINVAL;
    Reader file;
    int rc = file.open(dirfd, kpath);
    if (rc != 0) return rc;
    return read_first_line_from(file, buf, size, whole, kept);
}

// The first line, whole, for a number; -EINVAL when it is empty, longer than a number can be, or
// holds a NUL byte (the text before it is not the whole line).
int read_number_line(int dirfd, const char *kpath, char *buf, std::size_t size) {
    bool whole = false;
    std::size_t kept = 0;
    int rc = read_first_line(dirfd, kpath, buf, size, &whole, &kept);
    if (rc == -ENODATA || (rc == 0 && (!whole || strlen(buf) != kept))) return -EINVAL;
    return rc;
}

}  // namespace

int read_line(const char *kpath, char *buf, std::size_t size) noexcept {
    bool whole = false;
    return read_first_line(AT_FDCWD, kpath, buf, size, &whole);
}

int read_line_at(int dirfd, const char *name, char *buf, std::size_t size) noexcept {
    if (dirfd < 0) return -EBADF;
    bool whole = false;
    return read_first_line(dirfd, name, buf, size, &whole);
}

int read_line_alloc(const char *kpath, Malloced<char> &line, std::size_t *len) noexcept {
    return read_line_alloc_at(AT_FDCWD, kpath, line, len);
}

int read_line_alloc_at(int dirfd, const char *name, Malloced<char> &line, std::size_t *len) noexcept {
    if (len == nullptr) return -EINVAL;
    if (dirfd < 0 && dirfd != AT_FDCWD) return -EBADF;
    Reader file;
    int rc = file.open(dirfd, name);
    if (rc != 0) return rc;

    std::size_t cap = 64;
    line.reset(static_cast<char *>(mem::alloc(cap)));
    if (!line) return -ENOMEM;
    *len = 0;
    for (;;) {
        int c = file.get();
        if (c == EOF) break;
        if (*len + 2 > cap) {
            std::size_t bigger = cap * 2;
            char *grown = static_cast<char *>(mem::alloc(bigger));
            if (grown == nullptr) return -ENOMEM;
            memcpy(grown, line.get(), *len);
            line.reset(grown);
            cap = bigger;
        }
        line.get()[(*len)++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line.get()[*len] = '\0';
    return 0;
}

int parse_u64_hex(const char *text, uint64_t *out) noexcept {
    if (text == nullptr || out == nullptr) return -EINVAL;
    const char *digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    if (!whole_digits(digits, 16)) return -EINVAL;
    errno = 0;
    unsigned long long v = strtoull(digits, nullptr, 16);
    if (errno == ERANGE) return -ERANGE;
    *out = static_cast<uint64_t>(v);
    return 0;
}

int read_u64_hex(const char *kpath, uint64_t *out) noexcept {
    if (out == nullptr) return -EINVAL;
    char text[kNumberLine];
    int rc = read_number_line(AT_FDCWD, kpath, text, sizeof text);
    return rc != 0 ? rc : parse_u64_hex(text, out);
}

int u64_hex_of_line(const char *line, std::size_t len, uint64_t *out) noexcept {
    if (line == nullptr || out == nullptr) return -EINVAL;
    // What read_number_line keeps of the file: the line without its newline, if it fits.
    if (len > 0 && line[len - 1] == '\n') --len;
    char text[kNumberLine];
    if (len == 0 || len >= sizeof text || memchr(line, '\0', len) != nullptr) return -EINVAL;
    memcpy(text, line, len);
    text[len] = '\0';
    while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
    return parse_u64_hex(text, out);
}

int read_u64_hex_at(int dirfd, const char *name, uint64_t *out) noexcept {
    if (out == nullptr) return -EINVAL;
    if (dirfd < 0) return -EBADF;
    char text[kNumberLine];
    int rc = read_number_line(dirfd, name, text, sizeof text);
    return rc != 0 ? rc : parse_u64_hex(text, out);
}

int read_int(const char *kpath, int *out) noexcept {
    char text[kNumberLine];
    int rc = out != nullptr ? read_number_line(AT_FDCWD, kpath, text, sizeof text) : -EINVAL;
    return rc != 0 ? rc : parse_int(text, out);
}

int realpath_of(const char *kpath, Path &out) noexcept {
    if (kpath == nullptr) return -EINVAL;
    if (root::realpath(kpath, out.data()) == nullptr) {
        out.data()[0] = '\0';
        return neg_errno();
    }
    return 0;
}

namespace {

// Appends `part` (one component, `len` characters) to the kernel-form path `path` of `used`
// characters. The new length, or 0 when it does not fit.
std::size_t push_component(char *path, std::size_t used, const char *part, std::size_t len) {
    if (used + 1 + len >= PATH_MAX) return 0;
    path[used] = '/';
    memcpy(path + used + 1, part, len);
    path[used + 1 + len] = '\0';
    return used + 1 + len;
}

// Whether every component of the kernel-form `path` up to `end` is a plain name (no "." or "..",
// no empty component).
bool plain_form(const char *path, std::size_t end) {
    if (end == 0 || path[0] != '/') return false;
    std::size_t start = 1;
    for (std::size_t i = 1; i <= end; ++i) {
        if (i < end && path[i] != '/') continue;
        std::size_t len = i - start;
        if (len == 0 || (len == 1 && path[start] == '.') || (len == 2 && path[start] == '.' && path[start + 1] == '.'))
            return false;
        start = i + 1;
    }
    return true;
}

}  // namespace

int link_target_by_name(char *path, std::size_t used, const char *target) noexcept {
    if (target[0] == '/') return kByNameCannotTell;
    int rc = 0;
    bool named = false;  // a component of the target has been taken
    for (const char *p = target; *p != '\0';) {
        const char *end = strchr(p, '/');
        std::size_t len = end != nullptr ? static_cast<std::size_t>(end - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') {
            if (named) return kByNameCannotTell;
            if (used == 0) rc = kByNameAboveRoot;
            char *last = strrchr(path, '/');
            used = last != nullptr ? static_cast<std::size_t>(last - path) : 0;
            path[used] = '\0';
        } else if (len > 0 && !(len == 1 && p[0] == '.')) {
            used = push_component(path, used, p, len);
            if (used == 0) return -ENAMETOOLONG;
            named = true;
        }
        if (end == nullptr) break;
        p = end + 1;
    }
    if (used == 0) {
        path[0] = '/';
        path[1] = '\0';
    }
    return rc;
}

namespace {

// link_path_of of the link `kpath`. With `dirfd` >= 0 the link is read and followed as `name` in
// that folder (the object `kpath`'s folder names), so that neither call walks the folder's path
// again. With `place`, the result is opened (O_PATH, not followed) for reads relative to it, and
// that descriptor is what the identity check looks at.
int resolve_link(const char *kpath, int dirfd, const char *name, Path &out, Fd *place) noexcept {
    auto fallback = [&]() -> int {
        int rc = realpath_of(kpath, out);
        if (rc != 0 || place == nullptr) return rc;
        place->reset(root::open(out.c_str(), O_PATH | O_NOFOLLOW));
        return place->ok() ? 0 : neg_errno();
    };
    char target[PATH_MAX];
    ssize_t n =
        dirfd >= 0 ? ::readlinkat(dirfd, name, target, sizeof target) : root::readlink(kpath, target, sizeof target);
    if (n < 0) return errno == EINVAL ? fallback() : neg_errno();
    if (static_cast<std::size_t>(n) >= sizeof target || n == 0 || target[0] == '/') return fallback();
    target[n] = '\0';

    const char *slash = strrchr(kpath, '/');
    std::size_t used = static_cast<std::size_t>(slash - kpath);
    if (used + 1 >= PATH_MAX) return -ENAMETOOLONG;
    if (used > 0 && !plain_form(kpath, used)) return fallback();
    char path[PATH_MAX];
    memcpy(path, kpath, used);
    path[used] = '\0';
    const int byName = link_target_by_name(path, used, target);
    if (byName < 0) return byName;
    if (byName == kByNameCannotTell) return fallback();
    // The place found by name must be the one the link reaches, and no link itself.
    struct stat reached {};
    struct stat named_place {};
    if ((dirfd >= 0 ? ::fstatat(dirfd, name, &reached, 0) : root::stat(kpath, &reached)) != 0) return neg_errno();
    Fd opened;
    if (place != nullptr) {
        opened.reset(root::open(path, O_PATH | O_NOFOLLOW));
        if (!opened.ok()) return fallback();
    }
    if ((place != nullptr ? ::fstat(opened.get(), &named_place) : root::lstat(path, &named_place)) != 0 ||
        S_ISLNK(named_place.st_mode) || named_place.st_dev != reached.st_dev || named_place.st_ino != reached.st_ino) {
        return fallback();
    }
    memcpy(out.data(), path, strlen(path) + 1);
    if (place != nullptr) place->reset(opened.release());
    return 0;
}

}  // namespace

int link_path_of(const char *kpath, Path &out) noexcept {
    if (kpath == nullptr || kpath[0] != '/') return -EINVAL;
    return resolve_link(kpath, -1, nullptr, out, nullptr);
}

int link_path_open(const char *kpath, Path &out, Fd &place) noexcept {
    place.reset();
    if (kpath == nullptr || kpath[0] != '/') return -EINVAL;
    return resolve_link(kpath, -1, nullptr, out, &place);
}

int link_path_at(int dirfd, const char *dirpath, const char *name, Path &out) noexcept {
    if (dirpath == nullptr || dirpath[0] != '/' || !name_is_safe(name)) return -EINVAL;
    if (dirfd < 0) return -EBADF;
    Path kpath;
    int rc = kpath.format("%s/%s", strcmp(dirpath, "/") == 0 ? "" : dirpath, name);
    if (rc != 0) return rc;
    return resolve_link(kpath.c_str(), dirfd, name, out, nullptr);
}

int glob_of(const char *kpattern, Glob &out) noexcept { return root::glob(kpattern, 0, out.fill()); }

int glob_of(Glob &out, Path &pattern, const char *fmt, ...) noexcept {
    va_list ap;
    va_start(ap, fmt);
    int rc = pattern.vformat(fmt, ap);
    va_end(ap);
    if (rc != 0) {
        out.fill();
        return GLOB_ABORTED;
    }
    return glob_of(pattern.c_str(), out);
}

int open_dir(const char *kpath) noexcept {
    if (kpath == nullptr) return -EINVAL;
    int fd = root::open(kpath, O_RDONLY | O_DIRECTORY);
    return fd >= 0 ? fd : neg_errno();
}

int open_dir_at(int dirfd, const char *name) noexcept {
    if (name == nullptr) return -EINVAL;
    if (dirfd < 0) return -EBADF;
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : neg_errno();
}

DirList::~DirList() { clear(); }

void DirList::clear() noexcept {
    ::free(text_);
    ::free(entries_);
    text_ = nullptr;
    entries_ = nullptr;
    count_ = 0;
}

namespace {

// Grows a block of the allocator to hold at least `need` bytes (doubling). False when memory ran out.
template <typename T>
bool grow(T *&block, std::size_t &cap, std::size_t need) {
    if (need <= cap) return true;
    std::size_t bigger = cap == 0 ? 16 : cap;
    while (bigger < need) bigger *= 2;
    T *nb = static_cast<T *>(mem::alloc(bigger * sizeof(T)));
    if (nb == nullptr) return false;
    if (block != nullptr) memcpy(nb, block, cap * sizeof(T));
    ::free(block);
    block = nb;
    cap = bigger;
    return true;
}

}  // namespace

int list_dir_at(int dirfd, const char *prefix, DirList &out) noexcept {
    return detail::list_entries(dirfd, prefix, out, true);
}

int detail::list_entries(int dirfd, const char *prefix, DirList &out, bool rewind) noexcept {
    out.clear();
    if (prefix == nullptr) return -EINVAL;
    if (dirfd < 0) return -EBADF;
    // Read from the folder's start, straight off the descriptor: no second descriptor or stream.
    if (rewind && ::lseek(dirfd, 0, SEEK_SET) < 0) return neg_errno();

    const std::size_t plen = strlen(prefix);
    std::size_t textCap = 0;
    std::size_t textLen = 0;
    std::size_t entryCap = 0;
    alignas(struct dirent64) char buf[8192];
    for (;;) {
        ssize_t got = ::getdents64(dirfd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            int rc = neg_errno();
            out.clear();
            return rc;
        }
        if (got == 0) break;
        for (ssize_t pos = 0; pos < got;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(buf + pos);
            pos += e->d_reclen;
            if (e->d_name[0] == '.' || strncmp(e->d_name, prefix, plen) != 0) continue;
            std::size_t n = strlen(e->d_name) + 1;
            if (!grow(out.text_, textCap, textLen + n) || !grow(out.entries_, entryCap, out.count_ + 1)) {
                out.clear();
                return -ENOMEM;
            }
            memcpy(out.text_ + textLen, e->d_name, n);
            out.entries_[out.count_++] = DirList::Entry{textLen, e->d_type};
            textLen += n;
        }
    }
    // Sorted by name; the offsets stay valid as the block does not move any more.
    const char *text = out.text_;
    std::sort(out.entries_, out.entries_ + out.count_, [text](const DirList::Entry &a, const DirList::Entry &b) {
        return strcoll(text + a.offset, text + b.offset) < 0;
    });
    return 0;
}

void hw_version_cut(char *text) noexcept {
    if (text == nullptr) return;
    char *suffix = strstr(text, "-j");
    if (suffix != nullptr) *suffix = '\0';
}

int hw_version(char *buf, std::size_t size) noexcept {
    int rc = read_line(kHwVersionPath, buf, size);
    if (rc != 0) return rc;
    hw_version_cut(buf);
    return 0;
}

const char *disk_name_of_path(const char *path) noexcept {
    if (path == nullptr) return nullptr;
    const char *slash = strrchr(path, '/');
    const char *last = slash != nullptr ? slash + 1 : path;
    if (strncmp(last, "block:", 6) == 0) return last[6] != '\0' ? last + 6 : nullptr;
    if (slash == nullptr || last[0] == '\0') return nullptr;
    // ".../block/NAME": the component before the last is "block".
    std::size_t before = static_cast<std::size_t>(slash - path);
    if (before < 5 || strncmp(slash - 5, "block", 5) != 0) return nullptr;
    if (before > 5 && slash[-6] != '/') return nullptr;
    return last;
}

}  // namespace talv::sysfs
