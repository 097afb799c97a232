// The C library calls of the seam: each one counts, acts when its number comes up, and otherwise
// goes on to the next definition of the call (the C library's, or a sanitizer's in front of it).
#include "io_fault.h"

#include <dirent.h>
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

// All of this state is per thread, so calls made by other threads neither advance the count nor
// fail. A value of 0 here means the counting mode is off.
thread_local long t_nth = 0;
thread_local long t_calls = 0;
thread_local int t_error = 0;
thread_local Action t_action = Action::Fail;
thread_local const char *t_hit = "";

// The random mode: its odds, its draws and what it injected.
thread_local int t_perMille = 0;
thread_local int t_crashPerMille = 0;
thread_local unsigned long long t_rng = 0;
// arm_random copies the caller's errnos here, so the caller's array need not outlive the arming
// call.
thread_local int t_errors[8];
thread_local int t_errorCount = 0;
thread_local long t_faults = 0;
// Only the first 32 failures since the last take_faults keep their details, while t_pending goes
// on counting. After 40 failures take_faults returns 40 but has at most 32 to copy.
constexpr int kKeptFaults = 32;
thread_local Fault t_kept[kKeptFaults];
thread_local int t_pending = 0;

// The hook mode's hook.
thread_local void (*t_hook)(const char *call, const char *path) = nullptr;

// counted_open asks this first, so a descriptor opened while the thread is disarmed is never
// marked as watched, and later writes, syncs and locks on it do not count even once the seam is
// armed.
bool armed() { return t_nth > 0 || t_perMille > 0 || t_crashPerMille > 0 || t_hook != nullptr; }

// splitmix64: small, and the same sequence for the same seed everywhere.
unsigned long long draw() {
    // The addition wraps modulo 2^64, which is well defined for unsigned values; the state moves
    // on by one step for each draw.
    unsigned long long z = (t_rng += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

bool strike_random(const char *name, const char *path, int fd) {
    // The crash is drawn before the failure, and with odds of 5 the remainders 0 to 4 out of 1000
    // end the process. A draw is taken only when its odds are above 0, so switching one of the two
    // on or off shifts the sequence that a given seed produces.
    if (t_crashPerMille > 0 && draw() % 1000 < static_cast<unsigned long long>(t_crashPerMille)) _exit(kCrashStatus);
    if (t_perMille <= 0 || draw() % 1000 >= static_cast<unsigned long long>(t_perMille)) return false;
    // The divisor cannot be 0: arm_random sets t_perMille above 0 only after it has stored at
    // least one errno.
    const int error = t_errors[draw() % static_cast<unsigned long long>(t_errorCount)];
    if (t_pending < kKeptFaults) {
        Fault &f = t_kept[t_pending];
        f.call = name;
        f.error = error;
        f.path[0] = '\0';
        if (path != nullptr) {
            snprintf(f.path, sizeof f.path, "%s", path);
        } else if (fd >= 0) {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            // Calls on a descriptor carry no path, so the name is taken from the descriptor's link
            // in /proc. readlink writes no terminator, hence the byte held back and the zero set
            // by hand; a failed readlink leaves an empty path.
            const ssize_t n = readlink(link, f.path, sizeof f.path - 1);
            f.path[n > 0 ? n : 0] = '\0';
        }
    }
    ++t_pending;
    ++t_faults;
    t_hit = name;
    // Set last, because the readlink and snprintf above may change errno themselves.
    errno = error;
    return true;
}

// Whether this call is to fail (errno set); ends the process for a crash.
bool strike(const char *name, const char *path = nullptr, int fd = -1) {
    // The hook is taken out while it runs, so its own file calls find the seam disarmed and do not
    // enter it again. It is put back afterwards, and false lets the real call go ahead.
    if (t_hook != nullptr) {
        auto hook = t_hook;
        t_hook = nullptr;
        hook(name, path != nullptr ? path : "");
        t_hook = hook;
        return false;
    }
    // The random mode does not touch t_calls, so calls() stays at 0 while it is armed.
    if (t_perMille > 0 || t_crashPerMille > 0) return strike_random(name, path, fd);
    if (t_nth <= 0) return false;
    // IOFAULT_TRACE=1 lists the counted calls of every armed run on stderr.
    static const bool trace = getenv("IOFAULT_TRACE") != nullptr;
    if (trace) fprintf(stderr, "iofault %ld %s %s\n", t_calls + 1, name, path != nullptr ? path : "");
    // Equality makes the fault a single one: armed with 3, calls 1 and 2 pass, call 3 is hit, and
    // call 4 onwards pass but are still counted. A loop over rising numbers is finished when
    // calls() is below the number it armed.
    if (++t_calls != t_nth) return false;
    t_hit = name;
    // _exit runs no exit handlers and flushes no stdio buffers, and the real call has not been
    // made yet, so the files stay as the earlier steps left them.
    if (t_action == Action::Crash) _exit(kCrashStatus);
    errno = t_error;
    return true;
}

// The descriptors the counted opens gave: writes, syncs and locks count on these only, so the
// test's own log file, pipes and terminal never take part.
constexpr int kMaxFd = 4096;
// Shared by the whole process, unlike the arming state, since descriptors belong to all threads.
// Descriptors of 4096 and above are never watched.
bool g_watched[kMaxFd];

bool watched(int fd) { return fd >= 0 && fd < kMaxFd && g_watched[fd]; }
void watch(int fd) {
    if (fd >= 0 && fd < kMaxFd) g_watched[fd] = true;
}

// Whether an open is one of a writer's steps: for writing (or a folder to sync), under the
// appliance's root, and not of its devices or attributes (their failures have tests of their own).
bool counted_open(const char *path, int flags) {
    if (!armed() || path == nullptr) return false;
    // O_RDONLY is 0 on Linux and cannot be tested as a bit, so a plain read is recognised by
    // having none of these flags.
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_DIRECTORY)) == 0) return false;
    const char *root = getenv("TALVSAS_ROOT");
    if (root == nullptr || *root == '\0') return false;
    const size_t n = strlen(root);
    // The slash check keeps sibling folders out: with the root /tmp/a, /tmp/a/x counts but
    // /tmp/ab/x does not.
    if (strncmp(path, root, n) != 0 || path[n] != '/') return false;
    // The comparison starts after the root, so a root that itself lies in /dev/shm does not
    // exclude its own files.
    return strncmp(path + n, "/dev/", 5) != 0 && strncmp(path + n, "/sys/", 5) != 0 &&
           strncmp(path + n, "/proc/", 6) != 0;
}

template <typename F>
F next(const char *name) {
    // RTLD_NEXT searches after the object holding this code; a plain lookup by name could find the
    // wrapper itself and recurse without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Clears the other modes as well, so at most one is in force. It also resets the count and the hit
// name, so calls() and hit() must be read before disarming; the random mode's recorded faults
// survive it.
void arm(long nth, int error, Action action) {
    t_nth = nth;
    t_calls = 0;
    t_error = error;
    t_action = action;
    t_hit = "";
    t_perMille = 0;
    t_crashPerMille = 0;
    t_hook = nullptr;
}

void arm_random(int perMille, unsigned long long seed, const int *errors, int count, int crashPerMille) {
    arm(0, 0);
    t_rng = seed;
    t_faults = 0;
    t_pending = 0;
    t_crashPerMille = crashPerMille > 0 ? (crashPerMille < 1000 ? crashPerMille : 1000) : 0;
    // The crash odds are already set here, so a run with crashes only needs no list of errnos.
    if (perMille <= 0 || errors == nullptr || count <= 0) return;
    t_errorCount = count < 8 ? count : 8;
    for (int i = 0; i < t_errorCount; ++i) t_errors[i] = errors[i];
    t_perMille = perMille < 1000 ? perMille : 1000;
}

void arm_hook(void (*hook)(const char *call, const char *path)) {
    arm(0, 0);
    t_hook = hook;
}

int take_faults(Fault *out, int max) {
    const int n = t_pending;
    // Bounded by both the caller's room and the kept table, as n may exceed either. The total
    // behind faults() is not reset.
    for (int i = 0; i < n && i < max && i < kKeptFaults; ++i) out[i] = t_kept[i];
    t_pending = 0;
    return n;
}

long faults() { return t_faults; }

long calls() { return t_calls; }
const char *hit() { return t_hit; }

int open_fds_under(const char *root) {
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    const size_t n = strlen(root);
    int count = 0;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[4096];
        const ssize_t len = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
        if (len <= 0) continue;
        target[len] = '\0';
        // Accepts the folder itself or a path below it. A deleted file that is still open is
        // counted too, because Linux only appends a suffix to its link target.
        if (strncmp(target, root, n) == 0 && (target[n] == '/' || target[n] == '\0')) ++count;
    }
    closedir(d);
    return count;
}

}  // namespace iofault

using iofault::counted_open;
using iofault::strike;
using iofault::watch;
using iofault::watched;

extern "C" {

// The mode argument exists only when a file may be created, so it is read only then. O_TMPFILE
// includes the O_DIRECTORY bit, hence the comparison with the full mask: a plain folder open must
// not read a missing argument.
#define IOFAULT_OPEN(name)                                                        \
    int name(const char *path, int flags, ...) {                                  \
        mode_t mode = 0;                                                          \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {         \
            va_list ap;                                                           \
            va_start(ap, flags);                                                  \
            mode = static_cast<mode_t>(va_arg(ap, int));                          \
            va_end(ap);                                                           \
        }                                                                         \
        const bool counted = counted_open(path, flags);                           \
        if (counted && strike("open", path)) return -1;                           \
        static auto real = iofault::next<int (*)(const char *, int, ...)>(#name); \
        int fd = real(path, flags, mode);                                         \
        if (counted) watch(fd);                                                   \
        return fd;                                                                \
    }
IOFAULT_OPEN(open)
IOFAULT_OPEN(open64)

#define IOFAULT_OPENAT(name)                                                           \
    int name(int dir, const char *path, int flags, ...) {                              \
        mode_t mode = 0;                                                               \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {              \
            va_list ap;                                                                \
            va_start(ap, flags);                                                       \
            mode = static_cast<mode_t>(va_arg(ap, int));                               \
            va_end(ap);                                                                \
        }                                                                              \
        const bool counted = dir == AT_FDCWD && counted_open(path, flags);             \
        if (counted && strike("open", path)) return -1;                                \
        static auto real = iofault::next<int (*)(int, const char *, int, ...)>(#name); \
        int fd = real(dir, path, flags, mode);                                         \
        if (counted) watch(fd);                                                        \
        return fd;                                                                     \
    }
IOFAULT_OPENAT(openat)
IOFAULT_OPENAT(openat64)

int __open_2(const char *path, int flags) {
    // glibc's fortified headers turn an open without a mode into this call, which would otherwise
    // go past the wrapper of open.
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
    // The flags passed in need not contain an access mode, as the call opens for reading and
    // writing by itself; O_RDWR stands for that. The strike comes before the file is created, so
    // the reported path still has the template's placeholder letters.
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
    if (watched(fd) && strike("write", nullptr, fd)) return -1;
    static auto real = iofault::next<ssize_t (*)(int, const void *, size_t)>("write");
    return real(fd, buf, len);
}

int fsync(int fd) {
    if (watched(fd) && strike("fsync", nullptr, fd)) return -1;
    static auto real = iofault::next<int (*)(int)>("fsync");
    return real(fd);
}
int fdatasync(int fd) {
    // Counted under the same name as fsync, so hit() and a hook cannot tell the two apart.
    if (watched(fd) && strike("fsync", nullptr, fd)) return -1;
    static auto real = iofault::next<int (*)(int)>("fdatasync");
    return real(fd);
}

int rename(const char *from, const char *to) {
    // Renames count wherever the path lies, without the root check that opens get; the target is
    // the path reported.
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
    if ((op & LOCK_UN) == 0 && watched(fd) && strike("flock", nullptr, fd)) return -1;
    static auto real = iofault::next<int (*)(int, int)>("flock");
    return real(fd, op);
}

int close(int fd) {
    // The mark goes before the real close: once the kernel frees the number, another thread's open
    // may receive it and mark it, and clearing it afterwards would wipe that new mark.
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
    // The file's host path, for the random mode's record of what it failed.
    char full[512] = "";
    if (path[0] == '/') {
        snprintf(full, sizeof full, "%s", path);
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
        char folder[384];
        // A name relative to the current folder has no descriptor to look up, so the path stays
        // empty, as it does when the link cannot be read.
        const ssize_t n = dir == AT_FDCWD ? -1 : readlink(link, folder, sizeof folder - 1);
        if (n > 0) {
            folder[n] = '\0';
            snprintf(full, sizeof full, "%s/%s", folder, path);
        }
    }
    if (strike("unlink", full)) return -1;
    static auto real = iofault::next<int (*)(int, const char *, int)>("unlinkat");
    return real(dir, path, flags);
}
int remove(const char *path) {
    if (strike("unlink", path)) return -1;
    static auto real = iofault::next<int (*)(const char *)>("remove");
    return real(path);
}

}  // extern "C"
