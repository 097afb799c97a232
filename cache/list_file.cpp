// Shared list files are replaced whole: written to a temporary file beside them under the
// publisher lock, made durable and renamed into place, so a reader opens the previous or the new
// complete file and a failed publication leaves the previous one in place.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/list_block.h"
#include "guards.h"
#include "log.h"
#include "root.h"
#include "state_open.h"
#include "sysfs.h"

namespace {

// Publishers take turns through an exclusive flock on the publisher lock file (0600, so only the
// writers' user can hold it), polled: a lock not had within kLockAttempts polls kLockPollMs apart
// (30 seconds) is reported, never waited for without end. A publisher holds it only while it
// writes, syncs and renames; that takes the time the disk takes, which no time factor shrinks, so
// the wait lasts at least kLockFloorMs of real time whatever TALVSAS_TIME_SCALE says.
constexpr int kLockAttempts = 300;
constexpr unsigned kLockPollMs = 100;
constexpr unsigned kLockFloorMs = 2000;

class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {
        locked_ = talv::state::lock_polled(fd_, LOCK_EX, kLockAttempts, kLockPollMs, kLockFloorMs);
    }
    ~FileLock() {
        if (locked_) ::flock(fd_, LOCK_UN);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};

// Writes all `len` bytes; the count written (short on an error, errno set).
ssize_t write_whole(int fd, const unsigned char *data, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// fsync of the folder that holds `kpath`, so the rename survives a crash.
void sync_folder(const char *kpath) {
    talv::sysfs::Path folder;
    if (folder.format("%s", kpath) != 0) return;
    char *slash = strrchr(folder.data(), '/');
    if (slash == nullptr) return;
    slash[1] = '\0';
    talv::Fd dir(talv::root::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.ok()) ::fsync(dir.get());
}

}  // namespace

namespace talv::cache {

int publish(const Publication &p, const void *data, size_t len) {
    talv::sysfs::Path lockPath;
    if (lockPath.format("%s.lock", p.ktemp) != 0) {
        talv::log_write(LOG_ERR, "%s:%d Failed to open shared status file, %s", p.unit, __LINE__, p.ktemp);
        return -1;
    }
    // Publishers take turns from the truncation of the temporary file to its rename.
    talv::Fd lockFd(talv::state::open_lock(lockPath.c_str()));
    if (!lockFd.ok()) {
        talv::log_write(LOG_ERR, "%s:%d Failed to open shared status file, %s", p.unit, __LINE__, lockPath.c_str());
        return -1;
    }
    FileLock publisher(lockFd.get());
    if (!publisher.locked()) {
        talv::log_write(LOG_ERR, "%s:%d Failed to lock %s, errno:%d", p.unit, __LINE__, lockPath.c_str(), errno);
        return -1;
    }

    // Whatever a crash or another user left at the temporary name that is not a regular file (a
    // folder, FIFO, symlink) goes, so that it fails no later publication.
    (void)talv::state::clear_foreign(p.ktemp);
    talv::Fd fd(talv::state::open(p.ktemp, O_RDWR | O_CREAT | O_TRUNC, 0644, static_cast<size_t>(-1)));
    if (fd.ok() && ::fchmod(fd.get(), 0644) != 0) fd.reset();
    if (!fd.ok()) {
        talv::log_write(LOG_ERR, "%s:%d Failed to open shared status file, %s", p.unit, __LINE__, p.ktemp);
        talv::root::unlink(p.ktemp);
        return -1;
    }
    bool written = false;
    {
        const ssize_t n = write_whole(fd.get(), static_cast<const unsigned char *>(data), len);
        if (n != static_cast<ssize_t>(len)) {
            talv::log_write(LOG_ERR, "%s:%d Failed to write whole enclosure info information, read size:%zd, errno:%d",
                            p.unit, __LINE__, n, errno);
        } else if (::fsync(fd.get()) != 0) {
            talv::log_write(LOG_ERR, "%s:%d Failed to sync %s, errno:%d", p.unit, __LINE__, p.ktemp, errno);
        } else {
            written = true;
        }
    }
    fd.reset();
    if (!written) {
        talv::root::unlink(p.ktemp);
        return -1;
    }
    if (p.before_rename != nullptr) p.before_rename(p.ktemp);
    if (talv::root::rename(p.ktemp, p.kpath) != 0) {
        talv::log_write(LOG_ERR, "%s:%d rename fail", p.unit, __LINE__);
        talv::root::unlink(p.ktemp);
        return -1;
    }
    sync_folder(p.kpath);
    return 0;
}

}  // namespace talv::cache
