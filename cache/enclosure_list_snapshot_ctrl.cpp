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
#include "root.h"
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

void lock(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}
void unlock(int fd) { ::flock(fd, LOCK_UN); }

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
    talv::Fd fd(talv::root::open(kUpdateTime, O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.ok()) {
        TALV_ERR("%s:%d Failed to open/create shared status file, abort: %s", kSnapshot);
        return;
    }
    if (immediate != 0) {
        refresh();
        return;
    }
    lock(fd.get());
    const Stamp requested = now();
    if (!write_stamp(fd.get(), requested)) TALV_ERR("%s:%d Failed to write to %s", kUpdateTime);
    unlock(fd.get());

    // The quiet period, and the stamp compared against it, scale with the waits of the system.
    talv::sleep_ms(kQuietPeriodMs);
    const std::uint64_t quietUs = talv::scaled_us(kQuietPeriodMs);
    lock(fd.get());
    Stamp stored{};
    if (::pread(fd.get(), &stored, sizeof stored, 0) != static_cast<ssize_t>(sizeof stored)) {
        TALV_ERR("%s:%d Failed to read from %s", kUpdateTime);
        unlock(fd.get());
        refresh();
        return;
    }
    const Stamp current = now();
    int64_t endSec = stored.sec + static_cast<int64_t>(quietUs / 1000000);
    int64_t endNsec = stored.nsec + static_cast<int64_t>(quietUs % 1000000) * 1000;
    if (endNsec >= 1000000000) {
        endSec += 1;
        endNsec -= 1000000000;
    }
    if (lessThan(endSec, endNsec, current.sec, current.nsec) == 1) {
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
