#include "log.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talv {

namespace {

// false when the descriptor would block or fails.
bool write_all(int fd, const char *buf, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The log file sink of this process: opened once per setting, never waited for. A sink that
// cannot be opened or written is dropped with one line on stderr and stays dropped while the
// setting names it.
struct FileSink {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    char path[PATH_MAX] = {};
    int fd = -1;
};

FileSink g_sink;

void drop(FileSink &s, const char *path, const char *why) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    char line[PATH_MAX + 128];
    int n = snprintf(line, sizeof line, "talvsas: log file %s dropped: %s\n", path, why);
    if (n > 0) (void)write_all(STDERR_FILENO, line, strnlen(line, sizeof line));
}

// Opens the sink for a new setting: non-blocking, only a regular file or a character device.
void open_sink(FileSink &s, const char *path) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    const size_t len = strlen(path);
    if (len >= sizeof s.path) {
        s.path[0] = '\0';
        drop(s, "(overlong path)", strerror(ENAMETOOLONG));
        return;
    }
    memcpy(s.path, path, len + 1);
    auto usable = [](const struct stat &st) { return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode); };
    struct stat st {};
    // A FIFO, socket or folder is never opened, so that nothing waits for a reader.
    if (::stat(path, &st) == 0 && !usable(st)) {
        drop(s, path, "not a regular file or character device");
        return;
    }
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        drop(s, path, strerror(errno));
        return;
    }
    if (::fstat(fd, &st) != 0 || !usable(st)) {
        ::close(fd);
        drop(s, path, "not a regular file or character device");
        return;
    }
    s.fd = fd;
}

void write_sink(const char *path, const char *text, size_t len) {
    FileSink &s = g_sink;
    pthread_mutex_lock(&s.lock);
    if (strcmp(path, s.path) != 0) open_sink(s, path);
    // One write with O_APPEND keeps lines of concurrent processes whole.
    if (s.fd >= 0 && !write_all(s.fd, text, len)) drop(s, path, strerror(errno));
    pthread_mutex_unlock(&s.lock);
}

}  // namespace

void log_write(int priority, const char *fmt, ...) {
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    size_t len = strnlen(line, sizeof line);
    // Some lines of the system end in "\n" themselves; the sinks add their own line break.
    while (len > 0 && line[len - 1] == '\n') line[--len] = '\0';

    syslog(priority, "%s", line);

    const char *sink = secure_getenv("TALVSAS_LOG");
    if (sink == nullptr || *sink == '\0') return;
    char out[2100];
    if (strcmp(sink, "stderr") == 0) {
        int m = snprintf(out, sizeof out, "%s\n", line);
        if (m > 0) (void)write_all(STDERR_FILENO, out, strnlen(out, sizeof out));
        return;
    }
    if (sink[0] != '/') return;
    int m = snprintf(out, sizeof out, "<%d> %s\n", priority, line);
    if (m > 0) write_sink(sink, out, strnlen(out, sizeof out));
}

void printable(const char *text, char *out, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    size_t o = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0 && o + 5 < size; ++p) {
        if (*p < 0x20 || *p == 0x7f || *p == '\\') {
            if (*p == '\\') {
                out[o++] = '\\';
                out[o++] = '\\';
                continue;
            }
            out[o++] = '\\';
            out[o++] = 'x';
            out[o++] = kHex[*p >> 4];
            out[o++] = kHex[*p & 15];
        } else {
            out[o++] = static_cast<char>(*p);
        }
    }
    if (size > 0) out[o < size ? o : size - 1] = '\0';
}

}  // namespace talv
