// Disk power sequencing: one slot, every slot of one enclosure with a pause between disks, and
// every enclosure of the system at once, one child process each.
#include <errno.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "alloc.h"
#include "catalogue/model_traits.h"
#include "device_node.h"
#include "errors.h"
#include "guards.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"
#include "timing.h"

namespace {

// Interval given to the all-enclosure call as a negative number: half a second.
constexpr int kDefaultInterval = 5;

// The pause after a switched disk, `interval` tenths of a second.
void pause_tenths(int interval) {
    if (interval > 0) talv::sleep_ms(static_cast<std::uint64_t>(interval) * 100u);
}

// Waits for one child of this call; true when it exited with status 0.
bool child_succeeded(pid_t pid) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    return got == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The child of one enclosure: a quiet pass, and when it failed a second pass that logs every
// failing slot. A unit without disk power control is no failure. The child never returns into
// the caller's code and runs none of its exit handlers.
[[noreturn]] void sequence_in_child(ENCLOSURE_LIST *list, pid_t *pids, const ENCLOSURE_INFO *rec, int powerStatus,
                                    int interval) {
    int rc = TALVEnclosureEnclosureDiskPowerSet(rec, powerStatus, interval, 0);
    if (rc == -1) rc = TALVEnclosureEnclosureDiskPowerSet(rec, powerStatus, interval, 1);
    TALVEnclosureListFree(list);
    ::free(pids);
    fflush(stdout);
    ::_exit(rc == -1 ? 255 : 0);
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureSESDiskPowerSet(const ENCLOSURE_INFO *pEnclosureInfo, int order, int powerStatus) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    if (powerStatus != 0 && powerStatus != 1) {
        TALV_ERR("%s:%d Invalid arg:%d[0x%04X %s:%d]", powerStatus, TALV_ERR_TAIL_ARGS);
        return -1;
    }
    for (const EXPANDER_INFO *exp = pEnclosureInfo->expanderInfoList; exp != nullptr; exp = exp->next) {
        int element = TALVEnclosureDiskOrderToArrayElementIndex(exp->expanderId, order);
        if (element == -1) continue;
        talv::sysfs::Path path;
        if (!talv::device::node_name_is_plain(exp->devNode, sizeof exp->devNode) ||
            talv::sysfs::dev_path(path, exp->devNode, sizeof exp->devNode) != 0) {
            // Never hand the library a path that leaves /dev.
            TALV_ERR("%s:%d TALVSESDiskPowerSet() failed. path:%.*s order:%d, status:%d[0x%04X %s:%d]",
                     static_cast<int>(sizeof exp->devNode), exp->devNode, order, powerStatus, TALV_ERR_TAIL_ARGS);
            return -1;
        }
        int rc = TALVSESDiskPowerSet(path.c_str(), element, powerStatus);
        if (rc < 0) {
            TALV_ERR("%s:%d TALVSESDiskPowerSet() failed. path:%s order:%d, status:%d[0x%04X %s:%d]", path.c_str(),
                     order, powerStatus, TALV_ERR_TAIL_ARGS);
        }
        return rc;
    }
    TALV_ERR("%s:%d TALVEnclosureDiskOrderToArrayElementIndex() faied to get corresponding sesElement of disk:%d",
             order);
    return -1;
}

TALVSAS_API int TALVEnclosureEnclosureDiskPowerSet(const ENCLOSURE_INFO *pEnclosureInfo, int powerStatus, int interval,
                                                   int verbose) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    if (!talv::catalogue::model_traits(pEnclosureInfo->modelId).diskPower) {
        TALV_ERR("%s:%d Non-expander-disk-power-control model, skip sequential disk power control");
        return 1;
    }
    int slots = TALVEnclosureMaxDiskGet(pEnclosureInfo);
    if (slots == -1) {
        TALV_ERR("%s:%d TALVEnclosureMaxDiskGet() failed. unique:%llx",
                 static_cast<unsigned long long>(pEnclosureInfo->unique));
        return -1;
    }
    const unsigned long long unique = pEnclosureInfo->unique;
    printf("Enclosure:%llx disk sequential power control:%d, wait few seconds...\n", unique, powerStatus);
    fflush(stdout);
    TALV_ERR("%s:%d Enclosure:%llx disk sequential power control:%d, wait few seconds...\n", unique, powerStatus);
    bool failed = false;
    for (int order = 1; order <= slots; ++order) {
        int rc = TALVEnclosureSESDiskPowerSet(pEnclosureInfo, order, powerStatus);
        if (rc == 0) {
            pause_tenths(interval);
        } else if (rc != 1) {
            failed = true;
            if (verbose == 1) {
                TALV_ERR("%s:%d TALVEnclosureSESDiskPowerSet() failed. unique:%llx, disk:%d, powerStatus:%d", unique,
                         order, powerStatus);
            }
        }
    }
    return failed ? -1 : 0;
}

TALVSAS_API int TALVEnclosureAllDiskPowerSet(int powerStatus, int interval) {
    ENCLOSURE_LIST *raw = nullptr;
    if (TALVEnclosureListEnum(&raw) != 0) {
        TALV_ERR("%s:%d TALVEnclosureListEnum() failed.");
        TALVEnclosureListFree(raw);
        return -1;
    }
    talv::EncList list(raw);
    if (interval < 0) interval = kDefaultInterval;

    std::size_t records = 0;
    for (const ENCLOSURE_LIST *n = list.get(); n != nullptr; n = n->next) {
        if (n->info != nullptr) ++records;
    }
    if (records == 0) return 0;
    // The children of this call, so that only they are waited for.
    talv::Malloced<pid_t> pids(static_cast<pid_t *>(talv::mem::zalloc(records, sizeof(pid_t))));
    if (!pids) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // What the caller has buffered is written once, by the caller, never again by a child.
    fflush(nullptr);
    int result = 0;
    std::size_t started = 0;
    for (ENCLOSURE_LIST *n = list.get(); n != nullptr; n = n->next) {
        if (n->info == nullptr) continue;
        pid_t pid = ::fork();
        if (pid < 0) {
            TALV_ERR("%s:%d TALVEnclosureAllDiskPowerSet() fork failed.");
            result = -1;
            break;
        }
        if (pid == 0) sequence_in_child(list.get(), pids.get(), n->info, powerStatus, interval);
        pids.get()[started++] = pid;
    }
    for (std::size_t i = 0; i < started; ++i) {
        if (!child_succeeded(pids.get()[i])) result = -1;
    }
    return result;
}

}  // extern "C"
