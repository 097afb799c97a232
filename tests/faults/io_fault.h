// io_fault.h - the I/O fault seam of the fault tests: the N-th open for writing, write, fsync,
// rename, flock or unlink made by the arming thread fails with a chosen errno, or ends the process
// with _exit as a crash would.
//
// The seam lives in this test program only: it stands in for those calls of the C library (the
// library and the platform stand-ins linked into the program call it without knowing), passing
// every call through untouched unless a test has armed it. Opens for reading are never counted:
// reader failures have tests of their own, and the writers' steps are what is proven here.
#pragma once

namespace iofault {

// What happens at the N-th call.
enum class Action { Fail, Crash };

// The status a process ends with when the seam crashes it.
inline constexpr int kCrashStatus = 86;

// Arms the seam for this thread: the `nth` counted call from now on (from 1) fails with `error`
// (Action::Fail, that call only) or ends the process (Action::Crash). 0 disarms.
void arm(long nth, int error, Action action = Action::Fail);
// Counted calls this thread made since it last armed the seam.
long calls();
// The name of the call the seam acted on ("" when none yet).
const char *hit();

}  // namespace iofault
