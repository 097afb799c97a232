#include "alloc.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Test-only fault point; inert (0) unless a test arms it on its own thread.
thread_local long g_fail_at = 0;
thread_local long g_seen = 0;

bool should_fail() {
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
    g_fail_at = nth;
    g_seen = 0;
}

long allocations_attempted() { return g_seen; }

}  // namespace talv::testing
