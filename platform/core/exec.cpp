// Running programs from an argument list: no shell, the child gets only stdin, stdout and stderr.
//
// Program path: with a root folder set, a program that exists as an executable file under the root
// (the appliance's own tools) is run from there; otherwise the host's program of that path runs.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "alloc.h"
#include "core_internal.h"
#include "errors.h"
#include "guards.h"
#include "root.h"

namespace {

constexpr int kMaxArgs = 4096;

// Streams of TLIBCPopen and the children behind them.
struct PipeChild {
    FILE *stream;
    pid_t pid;
    PipeChild *next;
};
pthread_mutex_t g_children_lock = PTHREAD_MUTEX_INITIALIZER;
PipeChild *g_children = nullptr;

// Moves a descriptor to 3 or above (close-on-exec), so that the child's standard descriptors are
// never among the ones it has to rearrange. -1 on failure (the descriptor closed).
int above_stdio(int fd) {
    if (fd > STDERR_FILENO) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

int make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    fds[0] = above_stdio(fds[0]);
    fds[1] = above_stdio(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        int saved = errno;
        if (fds[0] >= 0) ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
        errno = saved;
        return -1;
    }
    return 0;
}

// The file to execute for kernel path `path`: the root's copy when it is an executable file there,
// else the host's.
int program_for(const char *path, char *out, size_t size) {
    if (talv::root::get()[0] != '\0') {
        struct stat st {};
        if (talv::root::stat(path, &st) == 0 && S_ISREG(st.st_mode) && talv::root::access(path, X_OK) == 0)
            return talv::root::resolve(path, out, size);
    }
    size_t n = strlen(path);
    if (n >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(out, path, n + 1);
    return 0;
}

// Only async-signal-safe calls from here to exec: the parent may have other threads. With
// `caller` above 0 the child ends with the caller (that process's pid): a program its caller waits
// for is never left working on its own after the caller was killed (a copy going on into a file
// the next caller writes).
[[noreturn]] void run_child(const char *program, char *const argv[], int out_fd, int err_fd, int max_fd, pid_t caller) {
    if (caller > 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != caller)) ::_exit(127);
    if (out_fd >= 0 && ::dup2(out_fd, STDOUT_FILENO) < 0) {
        int e = errno;
        (void)!::write(err_fd, &e, sizeof e);
        ::_exit(127);
    }
    // The error pipe becomes descriptor 3 (still close-on-exec); everything above it goes.
    int report = STDERR_FILENO + 1;
    if (err_fd != report && ::dup3(err_fd, report, O_CLOEXEC) < 0) {
        int e = errno;
        (void)!::write(err_fd, &e, sizeof e);
        ::_exit(127);
    }
    if (::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u) != 0) {
        for (int fd = report + 1; fd < max_fd; ++fd) ::close(fd);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program, argv);
    int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
}

// Starts `path` with the NULL-terminated arguments of `ap`. With `out` non-NULL the child's stdout
// is a pipe whose read end is stored there; with `endsWithCaller` the child is killed when this
// process ends (see run_child). The child's pid, or -1 (error set).
pid_t spawn(const char *path, va_list ap, int *out, bool endsWithCaller) {
    TALV_BAD_PARAM_IF(path == nullptr || path[0] != '/', -1);
    va_list count_ap;
    va_copy(count_ap, ap);
    int argc = 0;
    while (va_arg(count_ap, const char *) != nullptr && argc <= kMaxArgs) ++argc;
    va_end(count_ap);
    TALV_BAD_PARAM_IF(argc > kMaxArgs, -1);
    talv::Malloced<char *> argv(static_cast<char **>(talv::mem::zalloc(static_cast<size_t>(argc) + 2, sizeof(char *))));
    if (!argv) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    argv.get()[0] = const_cast<char *>(path);
    for (int i = 1; i <= argc; ++i) argv.get()[i] = const_cast<char *>(va_arg(ap, const char *));

    char program[PATH_MAX];
    TALV_BAD_PARAM_IF(program_for(path, program, sizeof program) != 0, -1);
    struct rlimit lim {};
    int max_fd = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536 ? static_cast<int>(lim.rlim_cur) : 65536;

    int err_pipe[2];
    int out_pipe[2] = {-1, -1};
    if (make_pipe(err_pipe) != 0) {
        TALV_SET_ERR(TLIBC_ERR_EXEC);
        return -1;
    }
    talv::Fd err_read(err_pipe[0]);
    talv::Fd err_write(err_pipe[1]);
    if (out != nullptr && make_pipe(out_pipe) != 0) {
        TALV_SET_ERR(TLIBC_ERR_EXEC);
        return -1;
    }
    talv::Fd out_read(out_pipe[0]);
    talv::Fd out_write(out_pipe[1]);

    const pid_t caller = endsWithCaller ? ::getpid() : 0;
    pid_t pid = ::fork();
    if (pid < 0) {
        TALV_SET_ERR(TLIBC_ERR_EXEC);
        return -1;
    }
    if (pid == 0) run_child(program, argv.get(), out_write.get(), err_write.get(), max_fd, caller);

    err_write.reset();
    out_write.reset();
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(err_read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        // exec failed: collect the child and report why.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = child_errno;
        TALV_SET_ERR(TLIBC_ERR_EXEC);
        return -1;
    }
    if (out != nullptr) *out = out_read.release();
    return pid;
}

// Waits for `pid`: its exit status, or -1 (error set) when waiting failed or a signal ended it.
int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            TALV_SET_ERR(TLIBC_ERR_EXEC);
            return -1;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    TALV_SET_ERR(TLIBC_ERR_EXEC);
    return -1;
}

}  // namespace

extern "C" {

TLIBC_API int TLIBCExec(const char *path, ...) {
    va_list ap;
    va_start(ap, path);
    // The caller waits for the program in this thread: it ends with the caller.
    pid_t pid = spawn(path, ap, nullptr, true);
    va_end(ap);
    if (pid < 0) return -1;
    int status = wait_child(pid);
    if (status < 0) return -1;
    // A program that ran and exited non-zero (a copy that could not be made) failed as well:
    // callers test for a result below 0.
    if (status != 0) {
        TALV_SET_ERR(TLIBC_ERR_EXEC);
        return -1;
    }
    return 0;
}

TLIBC_API FILE *TLIBCPopen(const char *path, const char *mode, ...) {
    TALV_BAD_PARAM_IF(path == nullptr || mode == nullptr || strcmp(mode, "r") != 0, nullptr);
    talv::Malloced<PipeChild> node(static_cast<PipeChild *>(talv::mem::zalloc(1, sizeof(PipeChild))));
    if (!node) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    int fd = -1;
    va_list ap;
    va_start(ap, mode);
    pid_t pid = spawn(path, ap, &fd, false);
    va_end(ap);
    if (pid < 0) return nullptr;
    FILE *stream = ::fdopen(fd, "r");
    if (stream == nullptr) {
        ::close(fd);
        wait_child(pid);
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    node->stream = stream;
    node->pid = pid;
    pthread_mutex_lock(&g_children_lock);
    node->next = g_children;
    g_children = node.release();
    pthread_mutex_unlock(&g_children_lock);
    return stream;
}

TLIBC_API int TLIBCPclose(FILE *stream) {
    TALV_BAD_PARAM_IF(stream == nullptr, -1);
    PipeChild *found = nullptr;
    pthread_mutex_lock(&g_children_lock);
    for (PipeChild **p = &g_children; *p != nullptr; p = &(*p)->next) {
        if ((*p)->stream == stream) {
            found = *p;
            *p = found->next;
            break;
        }
    }
    pthread_mutex_unlock(&g_children_lock);
    if (found == nullptr) {
        // Not one of ours: left alone.
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    pid_t pid = found->pid;
    free(found);
    ::fclose(stream);
    return wait_child(pid);
}

}  // extern "C"
