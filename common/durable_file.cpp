// The durable replace of a whole file; see durable_file.h.
#include "durable_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "guards.h"
#include "root.h"
#include "state_open.h"

namespace talv::durable {

namespace {

// A path as the system calls take it, with its folder and its base name.
struct Target {
    char path[PATH_MAX];
    char folder[PATH_MAX];
    const char *base;
};

// The path as the system calls take it: under the root when `rooted`. 0, or -1 with errno.
int host_path(const char *path, bool rooted, char *out, size_t size) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (rooted) return talv::root::resolve(path, out, size);
    const int n = snprintf(out, size, "%s", path);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

int split(const char *path, bool rooted, Target *t) {
    if (host_path(path, rooted, t->path, sizeof t->path) != 0) return -1;
    const char *slash = strrchr(t->path, '/');
    t->base = slash != nullptr ? slash + 1 : t->path;
    if (*t->base == '\0') {
        errno = EISDIR;
        return -1;
    }
    if (slash == nullptr) {
        memcpy(t->folder, ".", 2);
    } else if (slash == t->path) {
        memcpy(t->folder, "/", 2);
    } else {
        const size_t n = static_cast<size_t>(slash - t->path);
        memcpy(t->folder, t->path, n);
        t->folder[n] = '\0';
    }
    return 0;
}

int fail(Failure *why, Step step, int error, size_t written = 0) {
    if (why != nullptr) {
        why->step = step;
        why->error = error;
        why->written = written;
    }
    errno = error;
    return -1;
}

// Writes all `len` bytes: the count written (short on an error, errno set; EIO for a write that
// takes nothing).
size_t write_all(int fd, const unsigned char *data, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// The lock file at host path `path`: created 0600 (set explicitly), never through a symlink, only
// a regular file of this process's user. The descriptor, or -1 with errno.
int open_lock(const char *path) {
    talv::Fd fd(::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.ok()) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return -1;
    return fd.release();
}

// Removes what is at host path `path` when it is not a regular file (a FIFO, symlink, socket,
// device node or empty folder left at a fixed temporary's name), so that it fails no writer.
void clear_foreign(const char *path) {
    struct stat st {};
    if (::lstat(path, &st) != 0 || S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) {
        (void)::rmdir(path);
    } else {
        (void)::unlink(path);
    }
}

// Removes the temporaries ".<base>.<pid>.XXXXXX" of writers whose process is gone. Others'
// temporaries in progress are left alone.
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

// The rename and the folder sync, on host paths.
int install(const char *temp, const Target &target, const Options &o, Failure *why) {
    if (::rename(temp, target.path) != 0) return fail(why, Step::Rename, errno);
    if (!o.sync_folder) return 0;
    talv::Fd dir(::open(target.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return fail(why, Step::Folder, errno);
    if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return fail(why, Step::Folder, errno);
    return 0;
}

}  // namespace

int replace(const char *path, const void *data, size_t len, const Options &o, Failure *why) {
    if (why != nullptr) *why = Failure{};
    Target target;
    if (split(path, o.rooted, &target) != 0) return fail(why, Step::Name, errno);
    char temp[PATH_MAX];
    if (o.temp == Temp::Fixed) {
        if (host_path(o.fixed_temp, o.rooted, temp, sizeof temp) != 0) return fail(why, Step::Name, errno);
    } else {
        const int n =
            snprintf(temp, sizeof temp, "%s/.%s.%d.XXXXXX", target.folder, target.base, static_cast<int>(::getpid()));
        if (n < 0 || static_cast<size_t>(n) >= sizeof temp) return fail(why, Step::Name, ENAMETOOLONG);
    }
    char lockPath[PATH_MAX];
    talv::Fd lock;
    if (o.lock != nullptr) {
        if (host_path(o.lock, o.rooted, lockPath, sizeof lockPath) != 0) return fail(why, Step::Name, errno);
        lock.reset(open_lock(lockPath));
        if (!lock.ok()) return fail(why, Step::LockOpen, errno);
        if (!talv::state::lock_polled(lock.get(), LOCK_EX, kLockAttempts, kLockPollMs, kLockFloorMs)) {
            return fail(why, Step::Lock, errno);
        }
    }
    if (o.private_folder) {
        struct stat dir {};
        if (::stat(target.folder, &dir) != 0) return fail(why, Step::Create, errno);
        if ((dir.st_mode & S_IWOTH) != 0 || ((dir.st_mode & S_IWGRP) != 0 && dir.st_gid != ::getegid())) {
            return fail(why, Step::Unsafe, EACCES);
        }
    }

    mode_t mode = o.mode;
    struct stat old {};
    const bool present = ::lstat(target.path, &old) == 0;
    if (present && o.only_regular && !S_ISREG(old.st_mode)) return fail(why, Step::Target, EINVAL);
    if (o.keep_mode && present && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
    talv::Fd fd;
    if (o.temp == Temp::Fixed) {
        clear_foreign(temp);
        fd.reset(::open(temp, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
        struct stat st {};
        if (fd.ok() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
            fd.reset();
            errno = EINVAL;
        }
    } else {
        remove_stale_temps(target.folder, target.base);
        fd.reset(::mkostemp(temp, O_CLOEXEC));
    }
    if (!fd.ok() || ::fchmod(fd.get(), mode) != 0) {
        const int err = errno;
        // A fixed temporary that could not be opened is removed as well: its writers take turns.
        if (fd.ok() || o.temp == Temp::Fixed) ::unlink(temp);
        return fail(why, Step::Create, err);
    }

    if (o.lock_temp) (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    const size_t written = write_all(fd.get(), static_cast<const unsigned char *>(data), len);
    Step failed = Step::None;
    int err = 0;
    if (written != len) {
        failed = Step::Write;
        err = errno;
    } else if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        failed = Step::Sync;
        err = errno;
    }
    if (failed != Step::None) {
        fd.reset();
        ::unlink(temp);
        return fail(why, failed, err, written);
    }

    if (o.before_rename != nullptr) {
        // The hook gets the temporary in the form the caller gave its paths in.
        const char *shown = temp;
        if (o.rooted) shown = temp + strlen(talv::root::get());
        o.before_rename(shown, data, len, o.hook_arg);
    }
    Failure f;
    if (install(temp, target, o, &f) == 0) return 0;
    if (f.step == Step::Rename) ::unlink(temp);  // the old file stays, and nothing beside it
    return fail(why, f.step, f.error);
}

int commit(const char *temp, const char *path, const Options &o, Failure *why) {
    if (why != nullptr) *why = Failure{};
    Target target;
    char host[PATH_MAX];
    if (split(path, o.rooted, &target) != 0 || host_path(temp, o.rooted, host, sizeof host) != 0) {
        return fail(why, Step::Name, errno);
    }
    return install(host, target, o, why);
}

}  // namespace talv::durable
