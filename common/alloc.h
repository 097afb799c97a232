// alloc.h - every allocation of the library goes through here so that tests can make the Nth one
// fail (out-of-memory paths are real paths). Memory comes from malloc and is released with free,
// so callers free results with the documented partner functions.
#pragma once

#include <cstddef>

namespace talv::mem {

void *alloc(std::size_t size);                      // malloc
void *zalloc(std::size_t count, std::size_t size);  // calloc
char *dup(const char *text);                        // strdup

}  // namespace talv::mem

namespace talv::testing {

// Arms the fault point: the `nth` allocation (from 1) made from now on by this thread, in any of
// our libraries (the platform stand-ins included), fails, and so does every later one until
// disarmed. 0 disarms.
void fail_allocation(long nth);
// Allocations attempted by this thread since the last fail_allocation call.
long allocations_attempted();

}  // namespace talv::testing
