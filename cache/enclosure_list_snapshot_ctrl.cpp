// The list snapshot: a second published copy of the ordered list, refreshed once at the end of a
// burst of requests (a quiet period after the last one), or at once on an immediate request.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "guards.h"
#include "log.h"
#include "state_open.h"
#include "state_paths.h"
#include "talvsas.h"
#include "timing.h"

namespace {

constexpr const char kSnapshot[] = TALV_PATH_SNAPSHOT;
constexpr const char kUpdateTime[] = TALV_PATH_SNAPSHOT_TIME;
constexpr std::uint64_t kQuietPeriodMs = 15000;

// A time of the monotonic clock as stored in the time file: seconds, then nanoseconds.
struct Stamp {
    int64_t sec;
    int64_t nsec;
};
static_assert(sizeof(Stamp) == 16);

Stamp now() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {static_cast<int64_t>(ts.tv_sec), static_cast<int64_t>(ts.tv_nsec)};
}

// The time file's lock, polled as the lock files are (11 attempts 1 second apart, and 2 seconds
// of real time at least): only the writers' user can open the file, and even a holder among them
// delays a request by a bounded time.
constexpr int kLockAttempts = 11;
constexpr unsigned kLockPollMs = 1000;
constexpr unsigned kLockFloorMs = 2000;

bool lock(int fd) {
    if (talv::state::lock_polled(fd, LOCK_EX, kLockAttempts, kLockPollMs, kLockFloorMs)) return true;
    TALV_ERR("%s:%d TALVSAS: lock of %s not had within %d polls", kUpdateTime, kLockAttempts);
    return false;
}
void unlock(int fd) { ::flock(fd, LOCK_UN); }

// Opens the time file: private (0600, the writers' user's), 16 bytes at most. Something that is
// not a regular file at its name (left by a crash or by hand) is removed first.
int open_time_file() {
    int fd = talv::state::open_private(kUpdateTime, sizeof(Stamp));
    if (fd < 0 && (errno == ELOOP || errno == EISDIR || errno == EINVAL) &&
        talv::state::clear_foreign(kUpdateTime) == 1) {
        fd = talv::state::open_private(kUpdateTime, sizeof(Stamp));
    }
    return fd;
}

// The end of the quiet period that started at `s`, or false when it cannot be a stamp of the
// monotonic clock (nanoseconds out of range, or the sum would overflow).
bool quiet_end(const Stamp &s, std::uint64_t quietUs, Stamp *end) {
    if (s.nsec < 0 || s.nsec >= 1000000000) return false;
    int64_t sec = 0;
    if (__builtin_add_overflow(s.sec, static_cast<int64_t>(quietUs / 1000000), &sec)) return false;
    int64_t nsec = s.nsec + static_cast<int64_t>(quietUs % 1000000) * 1000;
    if (nsec >= 1000000000) {
        if (__builtin_add_overflow(sec, int64_t{1}, &sec)) return false;
        nsec -= 1000000000;
    }
    *end = {sec, nsec};
    return true;
}

bool write_stamp(int fd, const Stamp &s) { return ::pwrite(fd, &s, sizeof s, 0) == static_cast<ssize_t>(sizeof s); }

void refresh() {
    if (TALVEnclosureListShapShotUpdate() != 0) TALV_ERR("%s:%d failed to update enclosure info snapshot");
}

}  // namespace

extern "C" {

TALVSAS_API int lessThan(int64_t aSec, int64_t aNsec, int64_t bSec, int64_t bNsec) {
    if (aSec == bSec) return aNsec < bNsec ? 1 : 0;
    return aSec < bSec ? 1 : 0;
}

TALVSAS_API void TALVEnclosureListSnapShotCtrl(int immediate) {
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) return;
    talv::Fd fd(open_time_file());
    if (!fd.ok()) {
        const int err = errno;
        TALV_ERR("%s:%d Failed to open/create shared status file, abort: %s", kSnapshot);
        TALV_ERR("%s:%d TALVSAS: %s refused: %s", kUpdateTime, talv::state::refusal(err));
        return;
    }
    if (immediate != 0) {
        refresh();
        return;
    }
    if (!lock(fd.get())) return;
    const Stamp requested = now();
    if (!write_stamp(fd.get(), requested)) TALV_ERR("%s:%d Failed to write to %s", kUpdateTime);
    unlock(fd.get());

    // The quiet period, and the stamp compared against it, scale with the waits of the system.
    talv::sleep_ms(kQuietPeriodMs);
    const std::uint64_t quietUs = talv::scaled_us(kQuietPeriodMs);
    if (!lock(fd.get())) return;
    Stamp stored{};
    if (::pread(fd.get(), &stored, sizeof stored, 0) != static_cast<ssize_t>(sizeof stored)) {
        TALV_ERR("%s:%d Failed to read from %s", kUpdateTime);
        unlock(fd.get());
        refresh();
        return;
    }
    const Stamp current = now();
    // A stamp in the future counts as now; one that is no stamp at all is like one not read.
    if (lessThan(current.sec, current.nsec, stored.sec, stored.nsec) == 1) stored = current;
    Stamp end{};
    if (!quiet_end(stored, quietUs, &end)) {
        TALV_ERR("%s:%d Failed to read from %s", kUpdateTime);
        unlock(fd.get());
        refresh();
        return;
    }
    if (lessThan(end.sec, end.nsec, current.sec, current.nsec) == 1) {
        // No request was stamped during this caller's quiet period: this caller refreshes.
        if (!write_stamp(fd.get(), current)) TALV_ERR("%s:%d Failed to write to %s", kUpdateTime);
        unlock(fd.get());
        refresh();
        return;
    }
    // A later request owns the refresh.
    unlock(fd.get());
}

TALVSAS_API int TALVEnclosureListSnapShotGet(ENCLOSURE_LIST **ppList) {
    return TALVEnclosureListGetFromFile(ppList, kSnapshot);
}

TALVSAS_API int TALVEnclosureListSnapShotFree(ENCLOSURE_LIST *pList) {
    TALVEnclosureListFree(pList);
    return 0;
}

}  // extern "C"
