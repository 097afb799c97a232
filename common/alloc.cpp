#include "alloc.h"

#include <stdlib.h>
#include <string.h>

// The process-wide fault point of the platform stand-in (platform/core/alloc_fault.cpp), linked
// weakly: with the appliance's own core library these are absent and the local count is used.
extern "C" {
int TLIBCTestAllocFault(void) __attribute__((weak));
void TLIBCTestAllocFaultArm(long nth) __attribute__((weak));
long TLIBCTestAllocFaultCount(void) __attribute__((weak));
}

namespace {

// Test-only fault point; inert (0) unless a test arms it on its own thread.
thread_local long g_fail_at = 0;
thread_local long g_seen = 0;

bool should_fail() {
    if (TLIBCTestAllocFault != nullptr) return TLIBCTestAllocFault() != 0;
    ++g_seen;
    return g_fail_at > 0 && g_seen >= g_fail_at;
}

}  // namespace

namespace talv::mem {

void *alloc(std::size_t size) { return should_fail() ? nullptr : ::malloc(size); }

void *zalloc(std::size_t count, std::size_t size) { return should_fail() ? nullptr : ::calloc(count, size); }

char *dup(const char *text) {
    if (text == nullptr) return nullptr;
    return should_fail() ? nullptr : ::strdup(text);
}

}  // namespace talv::mem

namespace talv::testing {

void fail_allocation(long nth) {
    if (TLIBCTestAllocFaultArm != nullptr) {
        TLIBCTestAllocFaultArm(nth);
        return;
    }
    g_fail_at = nth;
    g_seen = 0;
}

long allocations_attempted() {
    if (TLIBCTestAllocFaultCount != nullptr) return TLIBCTestAllocFaultCount();
    return g_seen;
}

}  // namespace talv::testing
