// Whole-file reads, durable whole-file replacement, and the line and name rules of the text file
// formats.
#include "text_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alloc.h"
#include "guards.h"
#include "root.h"
#include "state_open.h"

namespace talv::textfile {

namespace {

// Files these formats describe are small; anything larger is refused rather than read.
constexpr size_t kMaxFileSize = 64u << 20;

int write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

int sync_folder(const char *host_dir) {
    talv::Fd dir(::open(host_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return -1;
    // Some file systems cannot sync a folder; the rename is then as durable as they allow.
    if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return -1;
    return 0;
}

// Temporaries are named ".<base>.<pid>.XXXXXX". A writer that ended between creating its
// temporary and the rename (killed, crashed, power lost) leaves it behind; the next replace of the
// same file removes those whose process is gone. Others' temporaries in progress are left alone.
void remove_stale_temps(const char *folder, const char *base) {
    talv::Dir dir(::opendir(folder));
    if (!dir.ok()) return;
    const size_t blen = strlen(base);
    while (struct dirent *e = ::readdir(dir.get())) {
        const char *name = e->d_name;
        if (name[0] != '.' || strncmp(name + 1, base, blen) != 0 || name[1 + blen] != '.') continue;
        const char *digits = name + 2 + blen;
        char *end = nullptr;
        errno = 0;
        const long pid = strtol(digits, &end, 10);
        if (end == digits || *digits < '1' || *digits > '9' || errno != 0 || pid > INT_MAX) continue;
        if (*end != '.' || strlen(end + 1) != 6) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            (void)::unlinkat(::dirfd(dir.get()), name, 0);
        }
    }
}

}  // namespace

Buffer::~Buffer() { free(data); }

bool Buffer::append(const char *text, size_t n) {
    if (n > kMaxFileSize || len + n > kMaxFileSize) {
        errno = EFBIG;
        return false;
    }
    if (len + n + 1 > cap) {
        size_t grown = cap > 0 ? cap : 256;
        while (grown < len + n + 1) grown *= 2;
        char *p = static_cast<char *>(talv::mem::alloc(grown));
        if (p == nullptr) {
            errno = ENOMEM;
            return false;
        }
        if (len > 0) memcpy(p, data, len);
        free(data);
        data = p;
        cap = grown;
    }
    if (n > 0) memcpy(data + len, text, n);
    len += n;
    data[len] = '\0';
    return true;
}

bool Buffer::append(const char *text) { return append(text, strlen(text)); }

int read_file(const char *kpath, Buffer *out) { return talv::state::read(kpath, out, kMaxFileSize); }

int replace(const char *kpath, const char *data, size_t len) {
    char target[PATH_MAX];
    if (talv::root::resolve(kpath, target, sizeof target) != 0) return -1;
    // The folder and the base name of the file; every step below works on these same host paths.
    const char *slash = strrchr(target, '/');
    const char *base = slash + 1;
    if (*base == '\0') {
        errno = EISDIR;
        return -1;
    }
    char folder[PATH_MAX];
    size_t dlen = static_cast<size_t>(slash - target);
    if (dlen == 0) {
        folder[0] = '/';
        folder[1] = '\0';
    } else {
        memcpy(folder, target, dlen);
        folder[dlen] = '\0';
    }
    char temp[PATH_MAX];
    int n = snprintf(temp, sizeof temp, "%.*s/.%s.%d.XXXXXX", static_cast<int>(dlen), target, base,
                     static_cast<int>(::getpid()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp) {
        errno = ENAMETOOLONG;
        return -1;
    }

    // The new file keeps the permissions of the one it replaces.
    mode_t mode = 0644;
    struct stat old {};
    if (::stat(target, &old) == 0) mode = old.st_mode & 07777;

    remove_stale_temps(folder, base);
    talv::Fd fd(::mkostemp(temp, O_CLOEXEC));
    if (!fd.ok()) return -1;
    bool ok = ::fchmod(fd.get(), mode) == 0 && write_all(fd.get(), data, len) == 0 && ::fsync(fd.get()) == 0;
    if (ok) ok = ::close(fd.release()) == 0;
    if (ok) ok = ::rename(temp, target) == 0;
    if (!ok) {
        int saved = errno;
        fd.reset();
        ::unlink(temp);
        errno = saved;
        return -1;
    }
    return sync_folder(folder);
}

Line line_at(const char *p, const char *limit) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(limit - p)));
    if (nl == nullptr) return Line{p, limit, limit};
    return Line{p, nl, nl + 1};
}

void trim(const char **b, const char **e) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (*b < *e && blank(**b)) ++*b;
    while (*e > *b && blank((*e)[-1])) --*e;
}

bool valid_name(const char *name, bool section) {
    if (name == nullptr || name[0] == '\0' || name[0] == '#' || name[0] == '[') return false;
    size_t n = strlen(name);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(name[0]) || blank(name[n - 1])) return false;
    return strpbrk(name, section ? "\n\r]" : "\n\r=") == nullptr;
}

bool valid_value(const char *value, bool quoted) {
    return value != nullptr && strpbrk(value, quoted ? "\n\r\"" : "\n\r") == nullptr;
}

}  // namespace talv::textfile
