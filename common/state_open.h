// state_open.h - opening the system's own state, settings, lock and published files safely
// against the other users of the machine and against files of the wrong kind.
//
// Every open adds O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC (a symlink at the name is refused, a FIFO
// never blocks the opener), checks with fstat that the descriptor is a regular file (a folder,
// FIFO, device or socket is refused) and that its size is within the bound the format allows.
// Files a writer creates get their mode explicitly, whatever the umask.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace talv::textfile {
struct Buffer;
}

namespace talv::state {

// Size bound of the small text files (settings, key/value and section files).
inline constexpr size_t kMaxTextSize = 4u << 20;

// Why an open was refused, beside errno: a name for the log line.
const char *refusal(int err);

// Opens kernel path `kpath` with `flags` (O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC added). A file created
// by this call gets `mode` by fchmod. The descriptor, or -1 with errno: ELOOP (a symlink),
// EISDIR (a folder), EINVAL (a FIFO, device or socket), EFBIG (larger than `max_size`), or the
// error of open(2).
int open(const char *kpath, int flags, mode_t mode, size_t max_size);

// Opens (creating when missing) the private file `kpath` read-write, mode 0600, set explicitly
// also on a file left with another mode. A file that is not a regular file of at most `max_size`
// bytes owned by this process's effective user is refused (EPERM for another owner). The
// descriptor or -1 with errno.
int open_private(const char *kpath, size_t max_size);

// A lock file: a private file of any size; whoever could open it could hold its lock.
int open_lock(const char *kpath);

// Removes what is at `kpath` when it is not a regular file: a symlink, FIFO, socket, device node
// or empty folder left there by a crash or by hand. Only for names in the system's own folders
// (checked by ensure_folder). 1 removed, 0 nothing to remove, -1 it stays (errno).
int clear_foreign(const char *kpath);

// Reads the whole regular file `kpath` of at most `max_size` bytes into `out` (appended,
// NUL-terminated). 0, or -1 with errno as open() above (ENOENT when it is missing).
int read(const char *kpath, textfile::Buffer *out, size_t max_size);

// Makes sure the state folder `kfolder` exists and is safe to write into: created 0755 (set by
// fchmod, whatever the umask) when missing; one that exists must be a real folder (not a
// symlink), owned by this process's effective user and not writable by group or others. 0, or -1
// with errno: ELOOP (a symlink), ENOTDIR (not a folder), EPERM (another owner), EACCES (writable
// by others), or the error of mkdir(2). `created` (may be NULL) tells whether this call made it.
int ensure_folder(const char *kfolder, bool *created);

// Takes the flock `op` (LOCK_SH or LOCK_EX) on `fd`, polling without blocking: at most `attempts`
// tries `pause_ms` apart (scaled by TALVSAS_TIME_SCALE), and for at least `floor_ms` of real time
// (0 for none) when the holder's work takes the time a disk takes. true when held; false with
// errno ETIMEDOUT, or the error of flock(2).
bool lock_polled(int fd, int op, int attempts, unsigned pause_ms, unsigned floor_ms);

}  // namespace talv::state
