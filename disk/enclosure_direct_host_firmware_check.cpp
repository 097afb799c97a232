// Whether every catalogued SAS host adapter runs the firmware the catalogue expects.
#include <string.h>

#include "disk/disk_path.h"
#include "errors.h"
#include "guards.h"
#include "oom_watch.h"
#include "sysfs.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {
constexpr const char *kScsiHostClass = "/sys/class/scsi_host/";
}

// Goes through the enumerated SAS hosts and compares the start of each one's version_fw text in
// sysfs with the firmware version in its catalogue record. The first mismatch ends the loop with
// 1, so later hosts are not looked at. A host whose version file cannot be read is logged and
// skipped, so 0 means that no mismatch was seen, not that every adapter was compared.
extern "C" TALVSAS_API int TALVEnclosureHostControllerFirmwareCheck(void) {
    talv::SzList hosts(TLIBCSzListAlloc(512));
    if (!hosts) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // SASHostEnum takes the address of the list pointer and may change it. Ownership therefore
    // leaves the wrapper for the call and returns before rc is tested, so the failure return frees
    // the list too.
    PTLIBC_SZLIST raw = hosts.release();
    const int rc = SASHostEnum(&raw);
    hosts.reset(raw);
    TALV_ERR_RETURN_IF(rc != 0, -1, "%s:%d SASHostEnum() failed.");

    for (int i = 0; hosts && i < hosts->nItem; ++i) {
        const char *host = TLIBCSzListGet(hosts.get(), i);
        if (host == nullptr) continue;
        // Declared outside the block because the record that owns the version string is freed at
        // the block's end.
        char expected[32];
        {
            talv::Owned<HOST_CONTROLLER_SPEC, TALVEnclosureHostControllerSpecFree> spec;
            talv::mem::OomWatch watch;
            const int hbaId = TALVEnclosureHostControllerModelIdGet(host);
            if (watch([&] { return TALVEnclosureHostControllerSpecGet(hbaId, spec.out()); }) != 0 || !spec) {
                // An adapter without a record is not checked; one whose record could not be
                // copied for want of memory leaves the check undecided.
                if (watch.seen()) return -1;
                continue;
            }
            talv::disk::copy_text(expected, sizeof expected,
                                  spec->firmwareVersion != nullptr ? spec->firmwareVersion : "");
        }

        talv::sysfs::Path path;
        char line[256];
        if (!talv::sysfs::name_is_safe(host) || path.format("%s%s/%s", kScsiHostClass, host, "version_fw") != 0 ||
            TALVEnclosureFileContentGet(path.c_str(), line, sizeof line) != 0) {
            TALV_ERR("%s:%d Fail to read from %s", path.c_str());
            TALV_ERR("%s:%d Fail to get controller firmware version of %s", host);
            continue;
        }
        char reported[32];
        talv::disk::copy_text(reported, sizeof reported, line);
        // Only the length of the expected text counts: "1.2" accepts "1.2.9", and an empty
        // expected version accepts anything.
        if (strncmp(reported, expected, strlen(expected)) != 0) return 1;
    }
    return 0;
}
