// Safe opens of the system's state files: no symlink followed, no FIFO waited on, nothing but a
// regular file of a bounded size accepted, modes set explicitly.
#include "state_open.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "guards.h"
#include "root.h"
#include "text_file.h"
#include "timing.h"

namespace talv::state {

namespace {

// fstat checks of an open descriptor; 0 or -1 with errno.
int check_regular(int fd, size_t max_size, struct stat *st) {
    if (::fstat(fd, st) != 0) return -1;
    if (S_ISDIR(st->st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (st->st_size < 0 || static_cast<unsigned long long>(st->st_size) > max_size) {
        errno = EFBIG;
        return -1;
    }
    return 0;
}

}  // namespace

const char *refusal(int err) {
    switch (err) {
    case ELOOP:
        return "a symbolic link";
    case EISDIR:
        return "a folder";
    case EINVAL:
        return "not a regular file";
    case EFBIG:
        return "larger than its format allows";
    case EPERM:
        return "owned by another user";
    case ENOTDIR:
        return "not a folder";
    case EACCES:
        return "writable by other users";
    case ENOENT:
        return "missing";
    default:
        return "not readable";
    }
}

int open(const char *kpath, int flags, mode_t mode, size_t max_size) {
    if (kpath == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // O_EXCL first, to know whether this call created the file and so owes it its mode.
    bool created = false;
    talv::Fd fd;
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
        fd.reset(talv::root::open(kpath, flags | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
        if (fd.ok()) {
            created = true;
        } else if (errno != EEXIST) {
            return -1;
        }
    }
    if (!fd.ok()) {
        fd.reset(talv::root::open(kpath, (flags & ~O_CREAT) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
        if (!fd.ok()) {
            // Another process removed it in between: create it after all.
            if (errno == ENOENT && (flags & O_CREAT) != 0) return open(kpath, flags, mode, max_size);
            return -1;
        }
        created = (flags & O_EXCL) != 0;
    }
    struct stat st {};
    if (check_regular(fd.get(), max_size, &st) != 0) return -1;
    if (created && (st.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0) return -1;
    return fd.release();
}

int open_private(const char *kpath, size_t max_size) {
    talv::Fd fd(open(kpath, O_RDWR | O_CREAT, 0600, max_size));
    if (!fd.ok()) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;
        return -1;
    }
    // One left by an earlier version or under another umask: only the writers' user may open it.
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return -1;
    return fd.release();
}

int open_lock(const char *kpath) {
    // A lock file is never read or written: its size does not matter.
    return open_private(kpath, static_cast<size_t>(-1));
}

int clear_foreign(const char *kpath) {
    struct stat st {};
    if (talv::root::lstat(kpath, &st) != 0) return errno == ENOENT ? 0 : -1;
    if (S_ISREG(st.st_mode)) return 0;
    const int r = S_ISDIR(st.st_mode) ? talv::root::rmdir(kpath) : talv::root::unlink(kpath);
    if (r != 0) return errno == ENOENT ? 0 : -1;
    return 1;
}

int read(const char *kpath, textfile::Buffer *out, size_t max_size) {
    talv::Fd fd(open(kpath, O_RDONLY, 0, max_size));
    if (!fd.ok()) return -1;
    if (!out->append("", 0)) return -1;  // an empty file still gives a terminated buffer
    char chunk[8192];
    size_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return 0;
        total += static_cast<size_t>(n);
        // A file that grew past its bound since the fstat.
        if (total > max_size) {
            errno = EFBIG;
            return -1;
        }
        if (!out->append(chunk, static_cast<size_t>(n))) return -1;
    }
}

int ensure_folder(const char *kfolder, bool *created) {
    if (created != nullptr) *created = false;
    if (kfolder == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The folder's own name, without trailing slashes: an lstat of "name/" would follow a link.
    char name[PATH_MAX];
    size_t len = strnlen(kfolder, sizeof name);
    if (len >= sizeof name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    while (len > 1 && kfolder[len - 1] == '/') --len;
    memcpy(name, kfolder, len);
    name[len] = '\0';
    kfolder = name;
    struct stat st {};
    if (talv::root::lstat(kfolder, &st) != 0) {
        if (errno != ENOENT) return -1;
        if (talv::root::mkdir(kfolder, 0700) == 0) {
            // Made 0700 and opened without following a link, then given its mode: no other user
            // can slip anything in before the mode is right.
            talv::Fd dir(talv::root::open(kfolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!dir.ok() || ::fchmod(dir.get(), 0755) != 0) return -1;
            if (created != nullptr) *created = true;
            return 0;
        }
        // Another process may have created it in between: check what is there now.
        if (errno != EEXIST || talv::root::lstat(kfolder, &st) != 0) return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

bool lock_polled(int fd, int op, int attempts, unsigned pause_ms, unsigned floor_ms) {
    const std::uint64_t start = talv::monotonic_ms();
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd, op | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (attempt >= attempts && talv::monotonic_ms() - start >= floor_ms) break;
        talv::sleep_ms(pause_ms);
    }
    errno = ETIMEDOUT;
    return false;
}

}  // namespace talv::state
