// state_file.h - the virtual appliance's device files: `key=value` lines (no quotes) read and
// rewritten in place under flock, with the fault knobs `fail.<Call>=N` / `uses.<Call>`.
//
// Header-only so that both platform stand-ins carry their own copy (their symbols stay hidden).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

#include "alloc.h"
#include "fault_knob.h"
#include "guards.h"
#include "root.h"

namespace talv::state {

// Error code the stand-ins record when a device does not answer (missing file, fault knob,
// unreadable or malformed state).
inline constexpr int kDeviceError = 0x0400;

// Knob file of the calls that have no device file of their own.
inline constexpr const char *kFaultsFile = "/dev/talvsim.faults";

// Largest state file accepted; the files hold a few hundred bytes.
inline constexpr std::size_t kMaxSize = 1 << 20;

// memcpy that accepts an empty view (whose data may be null).
inline void copy_view(char *dst, std::string_view text) {
    if (!text.empty()) memcpy(dst, text.data(), text.size());
}

using talv::fault::parse_int;

// Parses a whole hexadecimal number with or without "0x" (no NUL byte inside, as parse_int).
inline bool parse_hex(std::string_view text, unsigned long long *out) {
    char tmp[32];
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.size() >= sizeof tmp || text.find('\0') != std::string_view::npos) {
        return false;
    }
    copy_view(tmp, text);
    tmp[text.size()] = '\0';
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(tmp, &end, 16);
    if (end == tmp || errno != 0) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
    if (*end != '\0') return false;
    *out = v;
    return true;
}

// One line of a state file.
struct Line {
    std::string_view key;    // text before the first '=' (the whole line when there is none)
    std::string_view value;  // text after it, without the line break
    bool has_value;
};

// A state file held open and locked for the length of one call. Closing releases the lock.
class StateFile {
public:
    StateFile() = default;
    ~StateFile() { ::free(buf_); }
    StateFile(const StateFile &) = delete;
    StateFile &operator=(const StateFile &) = delete;

    // Opens the kernel-form path read-write and locks it, shared or exclusive, then reads it.
    // 0, or -1 with errno (ENOENT for a missing file, EINVAL for something not a regular file,
    // ENODEV with no root set: the state files exist only in a virtual appliance, and on the
    // machine itself the devices of /dev are never opened as state files).
    int open(const char *kpath, bool exclusive) {
        if (!talv::root::is_set()) {
            errno = ENODEV;
            return -1;
        }
        fd_.reset(talv::root::open(kpath, O_RDWR | O_NOCTTY | O_NONBLOCK));
        if (!fd_.ok()) return -1;
        struct stat st;
        if (::fstat(fd_.get(), &st) != 0) return -1;
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return -1;
        }
        exclusive_ = exclusive;
        if (lock(exclusive ? LOCK_EX : LOCK_SH) != 0) return -1;
        return load();
    }

    // The fault knob of `call`: 1 when this use must fail, 0 when it goes on, -1 on error. A
    // knob of N > 1 counts this use in uses.<call> (taking the exclusive lock for that).
    int fault(const char *call) {
        char fail_key[128];
        char uses_key[128];
        if (!talv::fault::key(fail_key, sizeof fail_key, talv::fault::kFailPrefix, call) ||
            !talv::fault::key(uses_key, sizeof uses_key, talv::fault::kUsesPrefix, call)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int from = 0;
        if (!get_int(fail_key, &from) || from < 1) return 0;
        if (from == 1) return 1;
        if (!exclusive_) {
            // Converting the lock may let another process in between: read the state again.
            if (lock(LOCK_EX) != 0 || load() != 0) return -1;
            exclusive_ = true;
            if (!get_int(fail_key, &from) || from < 1) return 0;
            if (from == 1) return 1;
        }
        int uses = 0;
        if (!get_int(uses_key, &uses) || uses < 0) uses = 0;
        if (uses == INT_MAX) return 1;
        ++uses;
        if (set_int(uses_key, uses) != 0 || commit() != 0) return -1;
        return talv::fault::fails(from, uses) ? 1 : 0;
    }

    // Value text of the first line `key=...`, or false when there is none.
    bool get(std::string_view key, std::string_view *value) const {
        for (std::size_t pos = 0; pos < len_;) {
            Line line = next(&pos);
            if (line.has_value && line.key == key) {
                *value = line.value;
                return true;
            }
        }
        return false;
    }

    bool get_int(std::string_view key, int *out) const {
        std::string_view v;
        return get(key, &v) && parse_int(v, out);
    }

    // Replaces the value of `key` (its first line) or appends the line. 0, or -1 (out of memory).
    int set(std::string_view key, std::string_view value) {
        std::size_t start = len_;
        std::size_t end = len_;
        for (std::size_t pos = 0; pos < len_;) {
            std::size_t here = pos;
            Line line = next(&pos);
            if (line.has_value && line.key == key) {
                start = here;
                end = pos;
                break;
            }
        }
        bool append = start == len_;
        bool need_break = append && len_ > 0 && buf_[len_ - 1] != '\n';
        std::size_t line_len = key.size() + 1 + value.size() + 1;
        std::size_t new_len = len_ - (end - start) + line_len + (need_break ? 1 : 0);
        char *nb = static_cast<char *>(talv::mem::alloc(new_len + 1));
        if (nb == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        std::size_t o = 0;
        memcpy(nb, buf_, start);
        o += start;
        if (need_break) nb[o++] = '\n';
        copy_view(nb + o, key);
        o += key.size();
        nb[o++] = '=';
        copy_view(nb + o, value);
        o += value.size();
        nb[o++] = '\n';
        memcpy(nb + o, buf_ + end, len_ - end);
        o += len_ - end;
        nb[o] = '\0';
        ::free(buf_);
        buf_ = nb;
        len_ = o;
        dirty_ = true;
        return 0;
    }

    int set_int(std::string_view key, int value) {
        char text[16];
        snprintf(text, sizeof text, "%d", value);
        return set(key, text);
    }

    // Writes the content back in place when it changed. 0, or -1 with errno.
    int commit() {
        if (!dirty_) return 0;
        std::size_t done = 0;
        while (done < len_) {
            ssize_t n = ::pwrite(fd_.get(), buf_ + done, len_ - done, static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            done += static_cast<std::size_t>(n);
        }
        if (::ftruncate(fd_.get(), static_cast<off_t>(len_)) != 0) return -1;
        dirty_ = false;
        return 0;
    }

    // Walks the lines: `pos` starts at 0 and moves past each line returned.
    Line next(std::size_t *pos) const {
        std::size_t b = *pos;
        std::size_t e = b;
        while (e < len_ && buf_[e] != '\n') ++e;
        *pos = e < len_ ? e + 1 : e;
        std::string_view text(buf_ + b, e - b);
        std::size_t eq = text.find('=');
        if (eq == std::string_view::npos) return Line{text, {}, false};
        return Line{text.substr(0, eq), text.substr(eq + 1), true};
    }
    std::size_t size() const { return len_; }

private:
    int lock(int op) {
        while (::flock(fd_.get(), op) != 0) {
            if (errno != EINTR) return -1;
        }
        return 0;
    }

    int load() {
        ::free(buf_);
        buf_ = nullptr;
        len_ = 0;
        dirty_ = false;
        std::size_t cap = 512;
        buf_ = static_cast<char *>(talv::mem::alloc(cap + 1));
        if (buf_ == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        for (;;) {
            if (len_ == cap) {
                if (cap >= kMaxSize) {
                    errno = EFBIG;
                    return -1;
                }
                char *nb = static_cast<char *>(talv::mem::alloc(cap * 2 + 1));
                if (nb == nullptr) {
                    errno = ENOMEM;
                    return -1;
                }
                memcpy(nb, buf_, len_);
                ::free(buf_);
                buf_ = nb;
                cap *= 2;
            }
            ssize_t n = ::pread(fd_.get(), buf_ + len_, cap - len_, static_cast<off_t>(len_));
            if (n < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (n == 0) break;
            len_ += static_cast<std::size_t>(n);
        }
        buf_[len_] = '\0';
        return 0;
    }

    talv::Fd fd_;
    char *buf_ = nullptr;
    std::size_t len_ = 0;
    bool exclusive_ = false;
    bool dirty_ = false;
};

// The knob of `call` in the faults file: 1 fail, 0 go on (also when there is no such file, and
// with no root set, when the file is not looked for), -1 error.
inline int faults_file_fault(const char *call) {
    if (!talv::root::is_set()) return 0;
    // An empty faults file (the common case) holds no knob: one status instead of an open, a
    // lock and a read at every call. A writer fills it in place under its lock, so it is never
    // empty on its way from one set of knobs to another.
    struct stat st;
    if (talv::root::stat(kFaultsFile, &st) != 0) return errno == ENOENT ? 0 : -1;
    if (S_ISREG(st.st_mode) && st.st_size == 0) return 0;
    StateFile f;
    if (f.open(kFaultsFile, false) != 0) return errno == ENOENT ? 0 : -1;
    return f.fault(call);
}

}  // namespace talv::state
