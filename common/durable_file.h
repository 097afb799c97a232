// durable_file.h - the one durable replace of a whole file: the new bytes go to a temporary file
// in the same folder, are written whole and synced, and the temporary is renamed over the file,
// then the folder is synced. A reader opens the old file or the new one, whole; on a failure
// before the rename the old file stays and the temporary goes.
//
// Every writer of a state file (the key/value and section files of the core library, the index
// record copies, the list cache and snapshot, the ID mapping, the serial number cache) and the
// command-line tool's textfile output replace through here; the options say what differs between
// them. Checks of the target and its folder belong in `replace` and `commit`, so that every
// writer has them.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace talv::durable {

// How the temporary file is named.
enum class Temp {
    // ".<name>.<pid>.XXXXXX" beside the file, unique to the call. A writer that ended before its
    // rename leaves its temporary behind; the next replace of the same file removes those whose
    // process is gone.
    PerProcess,
    // `Options::fixed_temp`, the name the file layout gives, truncated and rewritten by each
    // writer (writers take turns on `Options::lock`).
    Fixed,
};

struct Options {
    Temp temp = Temp::PerProcess;
    const char *fixed_temp = nullptr;  // with Temp::Fixed: the temporary's path, in the file's folder
    // A lock file, held with an exclusive flock from before the temporary is created to after the
    // rename (created 0600 when missing, never through a symlink, never removed; one that is not a
    // regular file of this process's user is refused). The wait for it is polled and bounded:
    // kLockAttempts polls kLockPollMs apart, and at least kLockFloorMs of real time. nullptr: none.
    const char *lock = nullptr;
    // An exclusive flock on the temporary while it is written, taken best effort and never
    // waited for (readers of published files take no lock).
    bool lock_temp = false;
    // The new file's permissions, set by fchmod whatever the umask: those of the regular file it
    // replaces (`keep_mode`, when there is one; a symlink's target lends no mode), else `mode`.
    bool keep_mode = true;
    mode_t mode = 0644;
    // An fsync of the folder after the rename; its failure fails the replace (the new file is in
    // place then). File systems that cannot sync a folder are taken as they are.
    bool sync_folder = true;
    // Paths are kernel paths resolved under the root (root.h); false: the caller's own paths, used
    // as they are.
    bool rooted = true;
    // Only a regular file or a missing name is replaced: a device node, FIFO, socket, folder or
    // symlink at the name is refused (Step::Target). Off, such a name is replaced by the new file
    // (a symlink itself, never what it points at), as in the system's own folders.
    bool only_regular = false;
    // The folder must not be writable by other users (Step::Folder before anything is written):
    // for a caller's folder that the system's own folder checks do not cover.
    bool private_folder = false;
    // Runs once the temporary holds the bytes durably, just before the rename, with the
    // temporary's path (as given: kernel form when rooted), the bytes and `hook_arg`.
    void (*before_rename)(const char *temp, const void *data, size_t len, void *arg) = nullptr;
    void *hook_arg = nullptr;
};

// The step a replace failed at, for the caller's message.
enum class Step {
    None,
    Name,      // a path too long, relative while rooted, or naming no file
    LockOpen,  // the lock file could not be opened
    Lock,      // the lock could not be taken
    Create,    // the temporary could not be created
    Write,     // fewer bytes written than given
    Sync,      // fsync or close of the temporary
    Rename,
    Folder,  // fsync of the folder after the rename
    Target,  // with only_regular: something other than a regular file at the name
    Unsafe,  // with private_folder: the folder is writable by other users
};

// The bounded wait for Options::lock.
inline constexpr int kLockAttempts = 300;
inline constexpr unsigned kLockPollMs = 100;
inline constexpr unsigned kLockFloorMs = 2000;

struct Failure {
    Step step = Step::None;
    int error = 0;       // errno of the failed call (also left in errno)
    size_t written = 0;  // with Step::Write: the bytes written before the failure
};

// Replaces the file `path` whole with `len` bytes of `data`. 0, or -1 with errno and, when `why`
// is given, the step that failed.
int replace(const char *path, const void *data, size_t len, const Options &options = Options{}, Failure *why = nullptr);

// The last step of a replace, for a temporary that its writer filled and synced itself (through
// the core library's key/value calls, say): `temp` renamed over `path`, then the folder synced as
// `options` say. On a failed rename the temporary stays. 0, or -1 as `replace`.
int commit(const char *temp, const char *path, const Options &options = Options{}, Failure *why = nullptr);

}  // namespace talv::durable
