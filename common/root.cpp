#include "root.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace talv::root {

namespace {

// Thread-local so that the returned text stays valid while another thread reads the environment.
thread_local char g_root[PATH_MAX];
// Describes the latest get() of this thread, so it is read only after a call that ran get().
thread_local bool g_overlong = false;

bool has_root() { return get()[0] != '\0'; }

// Strips the canonical root prefix from `path` in place. False when `path` lies outside it.
bool strip(char *path) {
    // The path given here has its symlinks resolved, so the root must be resolved too or the
    // prefixes would not match.
    char canon[PATH_MAX];
    if (::realpath(get(), canon) == nullptr) return false;
    size_t n = strlen(canon);
    // A root that resolves to "/" contains every path, and nothing needs cutting.
    if (n == 1 && canon[0] == '/') return true;
    if (strncmp(path, canon, n) != 0) return false;
    if (path[n] == '\0') {
        path[0] = '/';
        path[1] = '\0';
        return true;
    }
    // The prefix must end at a component border: with the root "/srv/va", "/srv/va/dev/sda"
    // becomes "/dev/sda", but "/srv/vault" lies outside.
    if (path[n] != '/') return false;
    memmove(path, path + n, strlen(path + n) + 1);
    return true;
}

// Escapes glob metacharacters of the root so that only the caller's pattern expands.
int escape_root(char *out, size_t size) {
    const char *r = get();
    size_t j = 0;
    for (size_t i = 0; r[i] != '\0'; ++i) {
        bool meta = strchr("*?[]\\", r[i]) != nullptr;
        // One byte stays reserved for the terminator; an escaped character needs two bytes and is
        // never half written.
        if (j + (meta ? 2 : 1) >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (meta) out[j++] = '\\';
        out[j++] = r[i];
    }
    out[j] = '\0';
    return 0;
}

}  // namespace

// Trailing slashes are cut: "/srv/va/" gives "/srv/va", and "/" gives the empty text, which means
// no root. Each call rewrites the same thread-local buffer, so an earlier result changes with it.
const char *get() {
    const char *env = secure_getenv("TALVSAS_ROOT");
    if (env == nullptr) env = "";
    size_t n = strnlen(env, sizeof g_root);
    g_overlong = n >= sizeof g_root;
    if (g_overlong) n = 0;  // resolve() refuses every path while the root is unusable
    memcpy(g_root, env, n);
    g_root[n] = '\0';
    while (n > 0 && g_root[n - 1] == '/') g_root[--n] = '\0';
    return g_root;
}

bool is_set() { return has_root(); }

int resolve(const char *kpath, char *out, size_t size) {
    if (kpath == nullptr || out == nullptr || size == 0 || kpath[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    const char *r = get();
    if (g_overlong) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int n = snprintf(out, size, "%s%s", r, kpath);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

#define TALV_ROOTED(var, kpath, fail) \
    char var[PATH_MAX];               \
    if (resolve((kpath), (var), sizeof(var)) != 0) return (fail)

int open(const char *kpath, int flags, mode_t mode) {
    TALV_ROOTED(p, kpath, -1);
    return ::open(p, flags | O_CLOEXEC, mode);
}

FILE *fopen(const char *kpath, const char *mode) {
    TALV_ROOTED(p, kpath, nullptr);
    // "e": close-on-exec, so children started by the platform never inherit our files.
    char m[8];
    // The buffer takes modes of up to six characters plus the "e" and the terminator.
    int n = snprintf(m, sizeof m, "%se", mode);
    if (n < 0 || static_cast<size_t>(n) >= sizeof m) {
        errno = EINVAL;
        return nullptr;
    }
    return ::fopen(p, m);
}

DIR *opendir(const char *kpath) {
    TALV_ROOTED(p, kpath, nullptr);
    return ::opendir(p);
}

int stat(const char *kpath, struct stat *st) {
    TALV_ROOTED(p, kpath, -1);
    return ::stat(p, st);
}

int lstat(const char *kpath, struct stat *st) {
    TALV_ROOTED(p, kpath, -1);
    return ::lstat(p, st);
}

int access(const char *kpath, int mode) {
    TALV_ROOTED(p, kpath, -1);
    return ::access(p, mode);
}

int mkdir(const char *kpath, mode_t mode) {
    TALV_ROOTED(p, kpath, -1);
    return ::mkdir(p, mode);
}

int rmdir(const char *kpath) {
    TALV_ROOTED(p, kpath, -1);
    return ::rmdir(p);
}

int unlink(const char *kpath) {
    TALV_ROOTED(p, kpath, -1);
    return ::unlink(p);
}

int remove(const char *kpath) {
    TALV_ROOTED(p, kpath, -1);
    return ::remove(p);
}

int rename(const char *kfrom, const char *kto) {
    TALV_ROOTED(from, kfrom, -1);
    TALV_ROOTED(to, kto, -1);
    return ::rename(from, to);
}

ssize_t readlink(const char *kpath, char *buf, size_t size) {
    TALV_ROOTED(p, kpath, -1);
    return ::readlink(p, buf, size);
}

int symlink(const char *target, const char *klinkpath) {
    TALV_ROOTED(p, klinkpath, -1);
    // Only the link's own path is placed under the root; the target text is stored as given.
    return ::symlink(target, p);
}

char *realpath(const char *kpath, char *resolved) {
    if (resolved == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    TALV_ROOTED(p, kpath, nullptr);
    char tmp[PATH_MAX];
    if (::realpath(p, tmp) == nullptr) return nullptr;
    // A symlink may lead out of the root; such a result has no kernel form and is refused, leaving
    // `resolved` untouched.
    if (has_root() && !strip(tmp)) {
        errno = EXDEV;
        return nullptr;
    }
    memcpy(resolved, tmp, strlen(tmp) + 1);
    return resolved;
}

int glob(const char *kpattern, int flags, glob_t *out) {
    if (kpattern == nullptr || out == nullptr || kpattern[0] != '/') {
        errno = EINVAL;
        return GLOB_ABORTED;
    }
    char pattern[PATH_MAX];
    // escape_root() runs first because its get() refreshes the overlong flag tested after it.
    if (escape_root(pattern, sizeof pattern) != 0 || g_overlong) return GLOB_ABORTED;
    size_t used = strlen(pattern);
    int n = snprintf(pattern + used, sizeof pattern - used, "%s", kpattern);
    if (n < 0 || static_cast<size_t>(n) >= sizeof pattern - used) {
        errno = ENAMETOOLONG;
        return GLOB_ABORTED;
    }
    // With GLOB_APPEND the matches of earlier calls are already in kernel form: only the new ones
    // are stripped.
    size_t first = (flags & GLOB_APPEND) != 0 ? out->gl_pathc : 0;
    int rc = ::glob(pattern, flags, nullptr, out);
    if (rc != 0 || !has_root()) return rc;
    // Matches are the pattern's expansion, so each begins with the root text itself.
    size_t rlen = strlen(get());
    for (size_t i = first; i < out->gl_pathc; ++i) {
        char *m = out->gl_pathv[out->gl_offs + i];
        if (m != nullptr && strncmp(m, get(), rlen) == 0 && m[rlen] == '/') {
            // Shortened in place, so the pointer stays the one globfree() releases.
            memmove(m, m + rlen, strlen(m + rlen) + 1);
        }
    }
    return rc;
}

}  // namespace talv::root
