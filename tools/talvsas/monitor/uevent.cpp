// The one decoder of hot-plug events, for netlink (libudev) and for the virtual appliance's feed.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "monitor.h"

namespace talvmon {

// Turns hot-plug records into Uevent values and picks out those of interest by subsystem and
// device type. decode() takes KEY=value strings whatever their source; FeedReader::read() cuts its
// file into such records and passes them to it. relevant() tests an event against this table,
// where a null second member accepts any device type; read() does not call it, so filtering is
// left to the caller. offset_ and partial_ carry the position and the unfinished record from one
// read() to the next.
const Match kMatches[5] = {{"sas_expander", nullptr},
                           {"sas_end_device", nullptr},
                           {"scsi", "scsi_device"},
                           {"block", "disk"},
                           {"scsi_generic", nullptr}};

namespace {

// Values are paths and names the kernel writes: printable, no blanks inside names.
bool plain(const std::string &v) {
    for (char c : v) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast UTF-8 text would
        // count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// The largest record the feed may hold; a longer one is damage and is skipped.
constexpr size_t kMaxRecord = 8192;

}  // namespace

// Keys may come in any order, the last of a repeated key counts, and unknown keys are ignored. A
// control character in one value refuses the whole record, even under an unknown key.
std::optional<Uevent> decode(const std::vector<std::string> &properties) {
    Uevent e;
    bool haveAction = false, havePath = false, haveSubsystem = false;
    for (const std::string &p : properties) {
        const size_t eq = p.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string key = p.substr(0, eq), value = p.substr(eq + 1);
        if (!plain(value)) return std::nullopt;
        if (key == "ACTION") {
            e.action = value;
            haveAction = !value.empty();
        } else if (key == "DEVPATH") {
            e.devpath = value;
            havePath = !value.empty() && value[0] == '/';
        } else if (key == "SUBSYSTEM") {
            e.subsystem = value;
            haveSubsystem = !value.empty();
        } else if (key == "DEVTYPE") {
            e.devtype = value;
        } else if (key == "DEVNAME") {
            // udev gives the node's path, the feed the kernel's name: keep the name.
            const size_t slash = value.rfind('/');
            e.devname = slash == std::string::npos ? value : value.substr(slash + 1);
        } else if (key == "SEQNUM") {
            char *end = nullptr;
            errno = 0;
            const unsigned long long n = strtoull(value.c_str(), &end, 10);
            // A malformed number leaves seqnum at its default and does not cost the event.
            if (errno == 0 && end != value.c_str() && *end == '\0') e.seqnum = n;
        }
    }
    if (!haveAction || !havePath || !haveSubsystem) return std::nullopt;
    return e;
}

bool relevant(const Uevent &event) {
    if (event.action != "add" && event.action != "remove" && event.action != "change" && event.action != "move")
        return false;
    for (const Match &m : kMatches) {
        if (event.subsystem == m.subsystem && (m.devtype == nullptr || event.devtype == m.devtype)) return true;
    }
    return false;
}

void FeedReader::skip_to_end() {
    struct stat st {};
    // With no file yet the offset is 0, so a feed created later is read from its beginning.
    offset_ = ::stat(path_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    partial_.clear();
}

std::vector<Uevent> FeedReader::read() {
    std::vector<Uevent> out;
    // O_NONBLOCK keeps open() from waiting on a FIFO; the check for a regular file can follow only
    // once it is open.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return out;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return out;
    }
    // A feed that became shorter was started anew (a rebuilt appliance): read it from its start.
    if (static_cast<uint64_t>(st.st_size) < offset_) {
        offset_ = 0;
        partial_.clear();
    }
    char buf[16384];
    while (true) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(offset_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Counts unfinished bytes as read too: they wait in partial_ and are not fetched again.
        offset_ += static_cast<uint64_t>(n);
        partial_.append(buf, static_cast<size_t>(n));
        size_t pos = 0;
        while (true) {
            // An empty line ends a record; without one the rest waits for more data.
            const size_t end = partial_.find("\n\n", pos);
            if (end == std::string::npos) break;
            std::vector<std::string> props;
            size_t at = pos;
            while (at < end) {
                size_t nl = partial_.find('\n', at);
                if (nl == std::string::npos || nl > end) nl = end;
                props.push_back(partial_.substr(at, nl - at));
                at = nl + 1;
            }
            if (std::optional<Uevent> e = decode(props)) out.push_back(*e);
            pos = end + 2;
        }
        // Drops the records handled above and keeps the unfinished tail; pos is 0 when none was
        // complete.
        partial_.erase(0, pos);
        if (partial_.size() > kMaxRecord) partial_.clear();
    }
    ::close(fd);
    return out;
}

}  // namespace talvmon
