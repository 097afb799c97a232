// One allocation fault point for the whole process: every library built on talvcommon (this one,
// libtalvses, libtalvdiskmap, libtalvsas) counts its allocations here, so a test that arms it
// reaches allocations made inside the platform calls too. Inert unless a test arms it; the
// appliance's own core library has no such symbols and the callers then keep their own count.
#include "talvcore.h"

namespace {

thread_local long g_fail_at = 0;
thread_local long g_seen = 0;

}  // namespace

extern "C" {

TLIBC_API int TLIBCTestAllocFault(void) {
    ++g_seen;
    return g_fail_at > 0 && g_seen >= g_fail_at;
}

TLIBC_API void TLIBCTestAllocFaultArm(long nth) {
    g_fail_at = nth;
    g_seen = 0;
}

TLIBC_API long TLIBCTestAllocFaultCount(void) { return g_seen; }

}  // extern "C"
