/*
 * Gives the fuzz targets a private folder that stands in for the file system root, and the helpers
 * that fill it. The first call of `root()` creates the folder, points the library at it through
 * the environment and registers its removal at exit; later calls return the same path. The file
 * and link helpers put that path before the name they are given, so names must start with a slash.
 * A failure to set up, write or link aborts the run.
 */
#include "fuzz_support.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvfuzz {

namespace {

std::string g_root;
pid_t g_owner = 0;

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    ::remove(path);
    return 0;  // what cannot be removed stays; the walk goes on
}

// `FTW_DEPTH` visits a folder's contents before the folder, which must be empty to be removed.
// `FTW_PHYS` keeps the walk from following links out of the root.
void remove_root() {
    // Only the process that made the folder removes it (a forked child leaves it alone).
    if (!g_root.empty() && getpid() == g_owner) nftw(g_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void make_parents(const std::string &host) {
    // The search starts behind the root, and the last component is left to the caller:
    // `/dev/bsg/x` creates `dev` and `dev/bsg`. Errors from `mkdir` are ignored since the folder
    // often exists.
    for (size_t slash = host.find('/', g_root.size() + 1); slash != std::string::npos;
         slash = host.find('/', slash + 1)) {
        ::mkdir(host.substr(0, slash).c_str(), 0755);
    }
}

}  // namespace

void fail(const char *file, int line, const char *what) {
    fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    fflush(stderr);
    // `abort` skips the `atexit` handlers, so the root folder remains after a broken property.
    abort();
}

const std::string &root() {
    if (!g_root.empty()) return g_root;
    const char *tmp = getenv("TMPDIR");
    std::string base = tmp != nullptr && tmp[0] == '/'        ? tmp
                       : access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm"
                                                              : "/tmp";
    std::string pattern = base + "/talvsas-fuzz.XXXXXX";
    // `mkdtemp` replaces the X's in place, so `pattern` then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        fprintf(stderr, "cannot make a root folder under %s: %s\n", base.c_str(), strerror(errno));
        abort();
    }
    g_root = pattern;
    g_owner = getpid();
    atexit(remove_root);
    setenv("TALVSAS_ROOT", g_root.c_str(), 1);
    unsetenv("TALVSAS_LOG");
    setenv("TALVSAS_TIME_SCALE", "0.0001", 1);
    return g_root;
}

void write_file(const std::string &kpath, const void *data, size_t size) {
    const std::string host = root() + kpath;
    make_parents(host);
    // `O_NOFOLLOW` makes the open fail on a link, so the link gets replaced instead of its target
    // being overwritten.
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        // A folder or link left in its place by an earlier input goes first.
        ::unlink(host.c_str());
        ::rmdir(host.c_str());
        fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    }
    if (fd < 0) {
        fprintf(stderr, "cannot write %s: %s\n", host.c_str(), strerror(errno));
        abort();
    }
    const char *p = static_cast<const char *>(data);
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            fprintf(stderr, "cannot write %s: %s\n", host.c_str(), strerror(errno));
            abort();
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// A file that cannot be opened reads as empty.
std::string read_file(const std::string &kpath) {
    std::string out;
    int fd = ::open((root() + kpath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

void make_link(const std::string &target, const std::string &klink) {
    const std::string host = root() + klink;
    make_parents(host);
    ::unlink(host.c_str());
    // The target is stored without the root prefix, so a relative one resolves from the link's own
    // folder.
    if (::symlink(target.c_str(), host.c_str()) != 0) {
        fprintf(stderr, "cannot link %s: %s\n", host.c_str(), strerror(errno));
        abort();
    }
}

}  // namespace talvfuzz
