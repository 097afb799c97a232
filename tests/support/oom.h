// oom.h - runs one library call with its allocations failing one after the other.
//
// For n = 1, 2, ... the n-th allocation of the call (and every later one) fails, until the call
// makes fewer than n allocations and succeeds. After each failing run the test's own check looks
// at the result (documented error, out parameters left alone or emptied); the helper checks that
// the run gave back every byte it took. Under AddressSanitizer the byte count is left to
// LeakSanitizer, which reports leaks when the test program exits.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>

#include <functional>

#include "alloc.h"
#include "talvcore.h"

#if defined(__SANITIZE_ADDRESS__) || defined(TALVTEST_ASAN_RUNTIME)
#define TALVTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVTEST_ASAN 1
#endif
#endif
#ifndef TALVTEST_ASAN
#define TALVTEST_ASAN 0
#endif

namespace talvtest {

struct OomCall {
    // Sets up the out parameters and makes the call; returns its result.
    std::function<int()> call{};
    // Checks a run whose n-th allocation failed (`rc` is what the call returned).
    std::function<void(long n, int rc)> failed{};
    // Checks and releases the result of the run that succeeded.
    std::function<void(int rc)> succeeded{};
    // The result that means success.
    int success = 0;
    // Runs past this many are taken as a call that never succeeds.
    long limit = 1000;
    // The first n to run: a call that begins with work whose failures other tests cover (an
    // enumeration, say) may start its runs behind it.
    long first = 1;
};

// Bytes in use by the process's heap (0 under AddressSanitizer, whose heap mallinfo2 does not see).
inline size_t heap_in_use() {
#if TALVTEST_ASAN
    return 0;
#else
    return mallinfo2().uordblks;
#endif
}

namespace detail {

// Runs `f` on a new thread and waits for it; allocates nothing on the calling thread.
template <typename F>
void on_own_thread(F f) {
    pthread_t thread;
    auto body = [](void *arg) -> void * {
        (*static_cast<F *>(arg))();
        return nullptr;
    };
    if (pthread_create(&thread, nullptr, body, &f) != 0) {
        ADD_FAILURE() << "pthread_create failed";
        return;
    }
    pthread_join(thread, nullptr);
}

}  // namespace detail

// Heap bytes that `f` left in use, run on a thread of its own (see below); 0 under
// AddressSanitizer, where LeakSanitizer reports leaks at exit instead.
template <typename F>
long heap_left_behind(F f) {
    detail::on_own_thread([] {
        void *volatile block = calloc(1, 64);  // the heap's per-thread bookkeeping, once
        free(block);
    });
    size_t before = heap_in_use();
    detail::on_own_thread(f);
    return static_cast<long>(heap_in_use()) - static_cast<long>(before);
}

// Runs the call for n = 1, 2, ... as above; returns the number of allocations the succeeding run
// made (0 when it never succeeded, after reporting the failure).
//
// Each run happens on a thread of its own: a thread keeps recently freed blocks in a cache of its
// own that the heap counts as in use, and gives them back when it ends, so the count taken after
// the thread has ended shows only what the call kept. The run's platform error state is carried
// over to the test's thread before the checks run.
inline long run_out_of_memory(const OomCall &c) {
    static const bool warmed_up = [] {
        // The first thread of a process that allocates leaves the thread machinery's and the
        // heap's own bookkeeping behind, once.
        detail::on_own_thread([] {
            void *volatile block = calloc(1, 64);  // volatile: the pair must not be optimised away
            free(block);
        });
        return true;
    }();
    (void)warmed_up;
    for (long n = c.first < 1 ? 1 : c.first; n <= c.limit; ++n) {
        SCOPED_TRACE(::testing::Message() << "allocation " << n << " fails");
        int rc = 0;
        long attempted = 0;
        int error = 0;
        const char *error_file = "";
        int error_line = 0;
        size_t before = heap_in_use();
        detail::on_own_thread([&] {
            talv::testing::fail_allocation(n);
            rc = c.call();
            attempted = talv::testing::allocations_attempted();
            talv::testing::fail_allocation(0);
            error = TLIBCErrGet();
            error_file = TLIBCErrorGetFile();
            error_line = TLIBCErrorGetLine();
        });
        size_t after = heap_in_use();
        TLIBCErrSetEx(error, error_file, error_line);
        if (attempted < n) {
            // No allocation failed in this run: the call has run to its end.
            EXPECT_EQ(rc, c.success) << "the call failed without an allocation failing";
            if (c.succeeded) c.succeeded(rc);
            return attempted;
        }
        EXPECT_NE(rc, c.success) << "allocation " << n << " failed but the call reported success";
        EXPECT_EQ(after, before) << "bytes left behind by the failed call";
        if (c.failed) c.failed(n, rc);
        if (rc == c.success && c.succeeded) c.succeeded(rc);
    }
    ADD_FAILURE() << "the call did not succeed within " << c.limit << " runs";
    return 0;
}

}  // namespace talvtest
