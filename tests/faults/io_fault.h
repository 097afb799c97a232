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

// Random mode, for sustained runs: every counted call of this thread fails with probability
// `perMille`/1000, with an errno drawn from `errors` (`count` of them, at most 8), the draws
// following `seed`; and with probability `crashPerMille`/1000 the process ends there instead
// (_exit with kCrashStatus before the call is made, as a crash at that step would). Both 0
// disarm; arm() disarms it too.
void arm_random(int perMille, unsigned long long seed, const int *errors, int count, int crashPerMille = 0);

// One failure the random mode injected.
struct Fault {
    const char *call;  // "open", "write", "fsync", "rename", "flock" or "unlink"
    int error;         // the errno it failed with
    char path[256];    // the file (host path) when known, else ""
};
// Copies the failures injected since arm_random or the previous take_faults (up to `max` of
// them, oldest first) into `out` and forgets them; yields how many there were, which may exceed
// `max`.
int take_faults(Fault *out, int max);
// Failures injected by the random mode since this thread armed it.
long faults();

// Hook mode, for interleavings: `hook` runs before every counted call of this thread, given the
// call's name and the file's host path ("" when not known), with the seam off while it runs; no
// call fails. A hook can so act as another process would between two steps of a call. nullptr
// disarms; arm() and arm_random() disarm it too.
void arm_hook(void (*hook)(const char *call, const char *path));

// The descriptors of this process open on the folder `root` or on files below it (the program's own log
// file, pipes and terminal are not a writer's): what a leak check counts before and after a call.
// -1 when the process's descriptor list cannot be read.
int open_fds_under(const char *root);

}  // namespace iofault
