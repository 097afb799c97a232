#include "log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace talv {

namespace {

void write_all(int fd, const char *buf, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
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
        if (m > 0) write_all(STDERR_FILENO, out, strnlen(out, sizeof out));
        return;
    }
    if (sink[0] != '/') return;
    int fd = ::open(sink, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    int m = snprintf(out, sizeof out, "<%d> %s\n", priority, line);
    // One write with O_APPEND keeps lines of concurrent processes whole.
    if (m > 0) write_all(fd, out, strnlen(out, sizeof out));
    ::close(fd);
}

}  // namespace talv
