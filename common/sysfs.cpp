#include "sysfs.h"

#include <errno.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "root.h"

namespace talv::sysfs {

namespace {

// Opens the file for reading; nullptr with errno.
FILE *open_for_reading(const char *kpath) {
    if (kpath == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return root::fopen(kpath, "r");
}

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

// read_line, telling also whether the whole first line fit (`whole`).
int read_first_line(const char *kpath, char *buf, std::size_t size, bool *whole) {
    if (buf == nullptr || size == 0) return -EINVAL;
    File file(open_for_reading(kpath));
    if (!file.ok()) return neg_errno();

    // One line of at most size - 1 characters, its newline included when it fits.
    std::size_t len = 0;
    *whole = false;
    while (len < size - 1) {
        int c = getc(file.get());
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
        int c = getc(file.get());
        *whole = c == EOF || c == '\n';
    }
    buf[len] = '\0';
    if (len == 0) return -ENODATA;

    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == ' ')) buf[--len] = '\0';
    return 0;
}

// The first line, whole, for a number; -EINVAL when it is empty or longer than a number can be.
int read_number_line(const char *kpath, char *buf, std::size_t size) {
    bool whole = false;
    int rc = read_first_line(kpath, buf, size, &whole);
    if (rc == -ENODATA || (rc == 0 && !whole)) return -EINVAL;
    return rc;
}

}  // namespace

int read_line(const char *kpath, char *buf, std::size_t size) noexcept {
    bool whole = false;
    return read_first_line(kpath, buf, size, &whole);
}

int read_line_alloc(const char *kpath, Malloced<char> &line, std::size_t *len) noexcept {
    if (len == nullptr) return -EINVAL;
    File file(open_for_reading(kpath));
    if (!file.ok()) return neg_errno();

    std::size_t cap = 64;
    line.reset(static_cast<char *>(mem::alloc(cap)));
    if (!line) return -ENOMEM;
    *len = 0;
    for (;;) {
        int c = getc(file.get());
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

int read_u64_hex(const char *kpath, uint64_t *out) noexcept {
    char text[kNumberLine];
    int rc = out != nullptr ? read_number_line(kpath, text, sizeof text) : -EINVAL;
    return rc != 0 ? rc : parse_u64_hex(text, out);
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

int read_int(const char *kpath, int *out) noexcept {
    char text[kNumberLine];
    int rc = out != nullptr ? read_number_line(kpath, text, sizeof text) : -EINVAL;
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

}  // namespace talv::sysfs
