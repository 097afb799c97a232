// Whether every catalogued SAS host adapter runs the firmware the catalogue expects.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "discovery/lookup_watch.h"
#include "disk/disk_path.h"
#include "guards.h"
#include "log.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {
constexpr const char *kScsiHostClass = "/sys/class/scsi_host/";
}

extern "C" TALVSAS_API int TALVEnclosureHostControllerFirmwareCheck(void) {
    talv::Owned<TLIBC_SZLIST, TLIBCSzListFree> hosts(TLIBCSzListAlloc(512));
    if (!hosts) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    PTLIBC_SZLIST raw = hosts.release();
    int rc = SASHostEnum(&raw);
    hosts.reset(raw);
    if (rc != 0) {
        TALV_ERR("%s:%d SASHostEnum() failed.");
        return -1;
    }

    for (int i = 0; hosts && i < hosts->nItem; ++i) {
        const char *host = TLIBCSzListGet(hosts.get(), i);
        if (host == nullptr) continue;
        char expected[32];
        {
            talv::Owned<HOST_CONTROLLER_SPEC, TALVEnclosureHostControllerSpecFree> spec;
            talv::discovery::OomWatch watch;
            int hbaId = TALVEnclosureHostControllerModelIdGet(host);
            if (watch([&] { return TALVEnclosureHostControllerSpecGet(hbaId, spec.out()); }) != 0 || !spec) {
                // An adapter without a record is not checked; one whose record could not be
                // copied for want of memory leaves the check undecided.
                if (watch.seen()) return -1;
                continue;
            }
            talv::disk::copy_text(expected, sizeof expected, spec->firmwareVersion != nullptr ? spec->firmwareVersion : "");
        }

        char path[PATH_MAX] = "";
        char line[256];
        char reported[32];
        if (!talv::sysfs::name_is_safe(host) ||
            !talv::disk::format_path(path, sizeof path, "%s%s/%s", kScsiHostClass, host, "version_fw") ||
            TALVEnclosureFileContentGet(path, line, sizeof line) != 0) {
            TALV_ERR("%s:%d Fail to read from %s", path);
            TALV_ERR("%s:%d Fail to get controller firmware version of %s", host);
            continue;
        }
        talv::disk::copy_text(reported, sizeof reported, line);
        if (strncmp(reported, expected, strlen(expected)) != 0) return 1;
    }
    return 0;
}
