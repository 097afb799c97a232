// The C library calls of the seam: each one counts, acts when its number comes up, and otherwise
// goes on to the next definition of the call (the C library's, or a sanitizer's in front of it).
#include "io_fault.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace iofault {
namespace {

thread_local long t_nth = 0;
thread_local long t_calls = 0;
thread_local int t_error = 0;
thread_local Action t_action = Action::Fail;
thread_local const char *t_hit = "";

// Whether this call is to fail (errno set); ends the process for a crash.
bool strike(const char *name, const char *path = nullptr) {
    if (t_nth <= 0) return false;
    // IOFAULT_TRACE=1 lists the counted calls of every armed run on stderr.
    static const bool trace = getenv("IOFAULT_TRACE") != nullptr;
    if (trace) fprintf(stderr, "iofault %ld %s %s\n", t_calls + 1, name, path != nullptr ? path : "");
    if (++t_calls != t_nth) return false;
    t_hit = name;
    if (t_action == Action::Crash) _exit(kCrashStatus);
    errno = t_error;
    return true;
}

// The descriptors the counted opens gave: writes, syncs and locks count on these only, so the
// test's own log file, pipes and terminal never take part.
constexpr int kMaxFd = 4096;
bool g_watched[kMaxFd];

bool watched(int fd) { return fd >= 0 && fd < kMaxFd && g_watched[fd]; }
void watch(int fd) {
    if (fd >= 0 && fd < kMaxFd) g_watched[fd] = true;
}

// Whether an open is one of a writer's steps: for writing (or a folder to sync), under the
// appliance's root, and not of its devices or attributes (their failures have tests of their own).
bool counted_open(const char *path, int flags) {
    if (t_nth <= 0 || path == nullptr) return false;
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_DIRECTORY)) == 0) return false;
    const char *root = getenv("TALVSAS_ROOT");
    if (root == nullptr || *root == '\0') return false;
    const size_t n = strlen(root);
    if (strncmp(path, root, n) != 0 || path[n] != '/') return false;
    return strncmp(path + n, "/dev/", 5) != 0 && strncmp(path + n, "/sys/", 5) != 0 && strncmp(path + n, "/proc/", 6) != 0;
}

template <typename F>
F next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void arm(long nth, int error, Action action) {
    t_nth = nth;
    t_calls = 0;
    t_error = error;
    t_action = action;
    t_hit = "";
}

long calls() { return t_calls; }
const char *hit() { return t_hit; }

}  // namespace iofault

using iofault::strike;
using iofault::counted_open;
using iofault::watch;
using iofault::watched;

extern "C" {

#define IOFAULT_OPEN(name)                                                     \
    int name(const char *path, int flags, ...) {                               \
        mode_t mode = 0;                                                       \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {      \
            va_list ap;                                                        \
            va_start(ap, flags);                                               \
            mode = static_cast<mode_t>(va_arg(ap, int));                       \
            va_end(ap);                                                        \
        }                                                                      \
        const bool counted = counted_open(path, flags);                        \
        if (counted && strike("open", path)) return -1;                        \
        static auto real = iofault::next<int (*)(const char *, int, ...)>(#name); \
        int fd = real(path, flags, mode);                                      \
        if (counted) watch(fd);                                                \
        return fd;                                                             \
    }
IOFAULT_OPEN(open)
IOFAULT_OPEN(open64)

#define IOFAULT_OPENAT(name)                                                   \
    int name(int dir, const char *path, int flags, ...) {                      \
        mode_t mode = 0;                                                       \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {      \
            va_list ap;                                                        \
            va_start(ap, flags);                                               \
            mode = static_cast<mode_t>(va_arg(ap, int));                       \
            va_end(ap);                                                        \
        }                                                                      \
        const bool counted = dir == AT_FDCWD && counted_open(path, flags);     \
        if (counted && strike("open", path)) return -1;                        \
        static auto real = iofault::next<int (*)(int, const char *, int, ...)>(#name); \
        int fd = real(dir, path, flags, mode);                                 \
        if (counted) watch(fd);                                                \
        return fd;                                                             \
    }
IOFAULT_OPENAT(openat)
IOFAULT_OPENAT(openat64)

int __open_2(const char *path, int flags) {
    const bool counted = counted_open(path, flags);
    if (counted && strike("open", path)) return -1;
    static auto real = iofault::next<int (*)(const char *, int)>("__open_2");
    int fd = real(path, flags);
    if (counted) watch(fd);
    return fd;
}
int __open64_2(const char *path, int flags) {
    const bool counted = counted_open(path, flags);
    if (counted && strike("open", path)) return -1;
    static auto real = iofault::next<int (*)(const char *, int)>("__open64_2");
    int fd = real(path, flags);
    if (counted) watch(fd);
    return fd;
}

int mkostemp(char *tmpl, int flags) {
    const bool counted = counted_open(tmpl, O_RDWR);
    if (counted && strike("open", tmpl)) return -1;
    static auto real = iofault::next<int (*)(char *, int)>("mkostemp");
    int fd = real(tmpl, flags);
    if (counted) watch(fd);
    return fd;
}
int mkostemp64(char *tmpl, int flags) {
    const bool counted = counted_open(tmpl, O_RDWR);
    if (counted && strike("open", tmpl)) return -1;
    static auto real = iofault::next<int (*)(char *, int)>("mkostemp64");
    int fd = real(tmpl, flags);
    if (counted) watch(fd);
    return fd;
}
int mkstemp(char *tmpl) {
    const bool counted = counted_open(tmpl, O_RDWR);
    if (counted && strike("open", tmpl)) return -1;
    static auto real = iofault::next<int (*)(char *)>("mkstemp");
    int fd = real(tmpl);
    if (counted) watch(fd);
    return fd;
}

ssize_t write(int fd, const void *buf, size_t len) {
    if (watched(fd) && strike("write")) return -1;
    static auto real = iofault::next<ssize_t (*)(int, const void *, size_t)>("write");
    return real(fd, buf, len);
}

int fsync(int fd) {
    if (watched(fd) && strike("fsync")) return -1;
    static auto real = iofault::next<int (*)(int)>("fsync");
    return real(fd);
}
int fdatasync(int fd) {
    if (watched(fd) && strike("fsync")) return -1;
    static auto real = iofault::next<int (*)(int)>("fdatasync");
    return real(fd);
}

int rename(const char *from, const char *to) {
    if (strike("rename", to)) return -1;
    static auto real = iofault::next<int (*)(const char *, const char *)>("rename");
    return real(from, to);
}
int renameat(int fromDir, const char *from, int toDir, const char *to) {
    if (strike("rename")) return -1;
    static auto real = iofault::next<int (*)(int, const char *, int, const char *)>("renameat");
    return real(fromDir, from, toDir, to);
}

int flock(int fd, int op) {
    // Unlocking cannot fail in a way a writer could act on; only taking a lock counts.
    if ((op & LOCK_UN) == 0 && watched(fd) && strike("flock")) return -1;
    static auto real = iofault::next<int (*)(int, int)>("flock");
    return real(fd, op);
}

int close(int fd) {
    if (fd >= 0 && fd < iofault::kMaxFd) iofault::g_watched[fd] = false;
    static auto real = iofault::next<int (*)(int)>("close");
    return real(fd);
}

int unlink(const char *path) {
    if (strike("unlink", path)) return -1;
    static auto real = iofault::next<int (*)(const char *)>("unlink");
    return real(path);
}
int unlinkat(int dir, const char *path, int flags) {
    if (strike("unlink")) return -1;
    static auto real = iofault::next<int (*)(int, const char *, int)>("unlinkat");
    return real(dir, path, flags);
}
int remove(const char *path) {
    if (strike("unlink", path)) return -1;
    static auto real = iofault::next<int (*)(const char *)>("remove");
    return real(path);
}

}  // extern "C"
