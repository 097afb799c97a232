// talvsas monitor, talvsas events: the enclosure monitor that owns the appliance's shared state
// (one refresh per burst of hot-plug events, a health poll every interval) and turns changes of
// the chain into events, and the verb that shows them.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <ostream>
#include <sstream>

#ifdef TALVSAS_HAVE_LIBUDEV
#include <libudev.h>
#endif
#ifdef TALVSAS_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#endif

#include "cli.h"
#include "log.h"
#include "monitor/monitor.h"
#include "root.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "timing.h"

namespace talvcli {

namespace {

using talvmon::Json;

constexpr const char kStateFile[] = "/run/talvsas/monitor.state";
constexpr const char kSocket[] = "/run/talvsas/monitor.sock";
constexpr const char kLock[] = "/run/talvsas/monitor.lock";
// While a monitor runs, a link to its /proc entry: the udev rule hands hot-plug events to
// talvsas-snapshot.service only while this name leads nowhere (no monitor, or one that died).
constexpr const char kRunning[] = "/run/talvsas/monitor.running";
constexpr const char kRunningTmp[] = "/run/talvsas/monitor.running.tmp";
constexpr const char kConfig[] = "/etc/talvsas/monitor.conf";
constexpr const char kHooks[] = "/etc/talvsas/event.d";
constexpr const char kFeedDir[] = "/run/talvsim";
constexpr const char kFeed[] = "/run/talvsim/uevents";

// The snapshot's quiet period: a burst ends in one refresh this long after its last event.
constexpr uint64_t kQuietMs = 15000;
// Back-off of a failing refresh: most failures are a tree still changing, so the first retry
// waits a quiet period, then twice that, up to a minute.
constexpr uint64_t kRetryFirstMs = kQuietMs, kRetryMaxMs = 60000;
// The socket buffer of a subscriber: with the monitor's own queue, what one may hold up.
constexpr int kSubscriberSocketBuffer = 64 * 1024;
constexpr size_t kMaxSubscribers = 64;
constexpr size_t kStateMax = size_t{16} * 1024 * 1024;

// The host path of a kernel-form path (under TALVSAS_ROOT); "" when it does not fit.
std::string host_path(const char *kpath) {
    char buf[4096];
    if (talv::root::resolve(kpath, buf, sizeof buf) != 0) return "";
    return buf;
}

std::string now_text() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm {};
    gmtime_r(&ts.tv_sec, &tm);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000000);
    return buf;
}

uint64_t scaled_ms(uint64_t ms) { return talv::scaled_us(ms) / 1000; }

// Reads a whole regular file of bounded size (not through a link): nothing when it cannot.
std::optional<std::string> read_file(const std::string &path, size_t max) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > max) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() + static_cast<size_t>(n) > max) {
            ::close(fd);
            return std::nullopt;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Durable replace: temporary file in the same folder, fsync, rename, fsync of the folder. A
// reader sees the old file or the new one; a writer killed on the way leaves the old one.
// The talvsas group, whose members read the monitor's events; root's group where there is none.
gid_t reader_group() {
    const struct group *g = getgrnam("talvsas");
    return g != nullptr ? g->gr_gid : 0;
}

bool replace_durably(const std::string &path, const std::string &text, mode_t mode, bool forReaders = false) {
    const std::string dir = path.substr(0, path.rfind('/'));
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0;
    // Only root may give the file to the group; another user's monitor keeps its own group.
    if (ok && forReaders && geteuid() == 0 && reader_group() != 0) ok = fchown(fd, 0, reader_group()) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || rename(name.data(), path.c_str()) != 0) {
        unlink(name.data());
        return false;
    }
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Temporary files a killed monitor left beside its state file.
void remove_stale_temporaries() {
    const std::string dir = host_path("/run/talvsas");
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.rfind("monitor.state.", 0) == 0 && n.size() == strlen("monitor.state.XXXXXX"))
                unlink((dir + "/" + n).c_str());
        }
        closedir(d);
    }
}

talvmon::Config load_config() {
    std::vector<std::string> problems;
    const std::optional<std::string> text = read_file(host_path(kConfig), 1 << 20);
    talvmon::Config c = talvmon::parse_config(text.value_or(""), &problems);
    for (const std::string &p : problems) TALV_LOG(LOG_WARNING, "%s:%d %s: %s, the default stays", kConfig, p.c_str());
    return c;
}

// ---- the chain as the monitor compares it ----

talvmon::Enclosure enclosure_of(const ENCLOSURE_INFO *rec, bool inChain) {
    talvmon::Enclosure e;
    e.unique = rec->unique;
    char model[64] = {};
    if (TALVEnclosureModelWithoutTalvPrefixGet(rec, model, sizeof model) == 0) e.model = model;
    if (inChain) {
        const std::optional<int> id = enclosure_id(rec);
        e.id = id ? *id : -1;
    }
    e.internal = rec->isInternal != 0;
    e.inChain = inChain;
    e.multipath = rec->multipathRole != 0;
    e.pathCount = rec->multipathRole == 3 ? rec->pathCount : 1;
    for (int i = 0; i < rec->diskMax && rec->diskIds != nullptr; ++i) e.disks.push_back(rec->diskIds[i]);
    for (int i = 0; i < rec->widePortNumber && rec->widePorts != nullptr; ++i)
        e.ports.push_back(talvmon::Port{rec->widePorts[i].isValid == 0});
    return e;
}

void read_health(const ENCLOSURE_INFO *rec, talvmon::Enclosure &e) {
    char node[64] = {};
    if (TALVEnclosureHandlerSelect(rec, node, sizeof node) != 0) return;
    int t = 0;
    if (TALVEnclosureTempGet(rec, &t) >= 0) e.temperature = t;
    if (rec->fanCount > 0) {
        std::vector<int> status(static_cast<size_t>(rec->fanCount), 1), rpm(status.size(), 0);
        if (TALVEnclosureFanStatusGet(rec, status.data(), rec->fanCount) >= 0) e.fans = status;
        if (rec->isInternal == 0 && TALVEnclosureFanSpeedRPMGet(rec, rpm.data(), rec->fanCount) >= 0) e.fanRpm = rpm;
    }
    if (rec->powerCount > 0 && rec->isInternal == 0) {
        std::vector<int> status(static_cast<size_t>(rec->powerCount), 1);
        if (TALVEnclosurePowerStatusGet(rec, status.data(), rec->powerCount) >= 0) e.supplies = status;
    }
    for (int i = 0; i < rec->widePortNumber && rec->widePorts != nullptr && i < static_cast<int>(e.ports.size()); ++i) {
        int ok = 1;
        if (TALVEnclosureLinkCheck(rec, i, &ok) == 0 && ok == 0) e.ports[static_cast<size_t>(i)].bad = true;
    }
    if (rec->expanderInfoList != nullptr) {
        int current = 0;
        if (TALVEnclosureExpanderFirmwareIsUpToDate(rec, &current) == 0) e.firmwareCurrent = current != 0;
    }
}

// One enumeration of the appliance, and everything a refresh or a poll takes from it: every
// enclosure the kernel shows (as found, before the ordering keeps some), and the chain ordered
// from that same list.
struct Enumeration {
    std::vector<talvmon::Enclosure> found;
    EnclosureList ordered;
    int walkValid = 1;
};

// Enumerates once and orders what it found by the head's ordering: false (logged) when the
// enumeration or the ordering fails or the list is not ready (the tree is still changing).
bool enumerate(Enumeration &out) {
    clear_error();
    out.found.clear();
    EnclosureList list;
    if (TALVEnclosureListEnum(list.out()) != 0) {
        TALV_LOG(LOG_ERR, "%s:%d the enclosures cannot be enumerated");
        return false;
    }
    if (list.get() != nullptr && list.get()->notReady != 0) {
        TALV_LOG(LOG_WARNING, "%s:%d the enclosure list is not ready yet");
        return false;
    }
    for (const ENCLOSURE_LIST *n = list.get(); n != nullptr; n = n->next) {
        if (n->info != nullptr) out.found.push_back(enclosure_of(n->info, false));
    }
    out.walkValid = 1;
    if (list.get() == nullptr) {
        out.ordered.reset(nullptr);
        return true;
    }
    const TALV_ENCLOSURE_LIST_SORT_FUNC sort = TALVEnclosureListSortFunctionGet(list.get());
    if (sort == nullptr) {
        TALV_LOG(LOG_ERR, "%s:%d no ordering for the chain's head");
        return false;
    }
    ENCLOSURE_LIST *raw = list.release();
    const int rc = sort(&raw, &out.walkValid);
    out.ordered.reset(raw);
    if (rc != 0) {
        TALV_LOG(LOG_ERR, "%s:%d the chain cannot be ordered");
        return false;
    }
    return true;
}

// The state compared: the chain with its IDs (from the mapping) and health, then the units the
// ordering left out.
talvmon::State state_of(const Enumeration &en) {
    talvmon::State out;
    for (const ENCLOSURE_LIST *n = en.ordered.get(); n != nullptr; n = n->next) {
        if (n->info == nullptr) continue;
        talvmon::Enclosure e = enclosure_of(n->info, true);
        read_health(n->info, e);
        out.enclosures[e.unique] = std::move(e);
    }
    for (const talvmon::Enclosure &e : en.found) {
        if (out.enclosures.count(e.unique) == 0) out.enclosures[e.unique] = e;
    }
    out.valid = true;
    return out;
}

// The refresh of the shared state from the one ordered list: ID mapping, list cache, snapshot,
// each under its own lock, shared with the CLI's writers.
bool publish_shared(const Enumeration &en) {
    clear_error();
    const ENCLOSURE_LIST *list = en.ordered.get();
    // No enclosure at all: nothing the cache can hold (its publication fails, as it always has).
    if (list == nullptr) {
        TALV_LOG(LOG_ERR, "%s:%d no enclosure found: the shared files stay as they are");
        return false;
    }
    const bool ids = TALVEnclosureIdMappingUpdateFromList(list) == 0;
    const bool cache = TALVEnclosureListCacheUpdateFromList(list) == 0;
    const bool snapshot = cache && TALVEnclosureListSnapShotUpdateFromList(list) == 0;
    return ids && cache && snapshot;
}

// ---- the monitor ----

struct Subscriber {
    int fd = -1;
    std::string pending;
};

struct HookJob {
    std::string program;
    std::string line;
    Json event;
};

struct Stats {
    unsigned long long refreshes = 0, refreshFailures = 0, polls = 0, events = 0, uevents = 0, dropped = 0,
                       hookFailures = 0;
};

class Monitor {
public:
    Monitor(int intervalS, std::string textfile) : intervalArg_(intervalS), textfile_(std::move(textfile)) {}
    ~Monitor();
    // 0 stopped cleanly, 2 failure.
    int run();
    // One refresh and poll; the events printed. 0, 1 when the refresh failed, 2 failure.
    int once();

private:
    bool lock();
    void load();
    void save();
    void boot_once();
    void mark_running();
    bool open_sources();
    bool open_socket();
    void accept_subscriber();
    void flush_subscriber(Subscriber &s);
    void raise(const std::vector<Json> &events);
    void journal(const Json &ev);
    bool do_refresh();
    void do_poll();
    void read_uevents();
    void note_uevent(const talvmon::Uevent &ev);
    void start_hook();
    void check_hook(uint64_t now);
    void write_textfile(const Enumeration &en);
    uint64_t interval_ms() const { return scaled_ms(static_cast<uint64_t>(intervalS_) * 1000); }

    int intervalArg_;
    int intervalS_ = 60;
    std::string textfile_;
    talvmon::Config config_;
    talvmon::Saved saved_;
    Stats stats_;
    int lockFd_ = -1, sigFd_ = -1, inoFd_ = -1, listenFd_ = -1;
    std::unique_ptr<talvmon::FeedReader> feed_;
#ifdef TALVSAS_HAVE_LIBUDEV
    struct udev *udev_ = nullptr;
    struct udev_monitor *udevMon_ = nullptr;
#endif
    std::vector<Subscriber> subs_;
    bool quiet_ = false;  // events not printed one a line (--once --json prints one document)
    std::deque<HookJob> hooks_;
    pid_t hookPid_ = -1;
    uint64_t hookDeadline_ = 0;
    std::string hookName_;
    bool running_ = false;    // the marker link is ours
    bool pending_ = false;    // a burst is waiting for its refresh
    uint64_t refreshAt_ = 0;  // when it is due
    uint64_t retryMs_ = 0;    // back-off of a failing refresh, 0 when the last one worked
    uint64_t pollAt_ = 0;
};

Monitor::~Monitor() {
    // The hand-over to udev resumes.
    if (running_) talv::root::unlink(kRunning);
    for (Subscriber &s : subs_) ::close(s.fd);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        unlink(host_path(kSocket).c_str());
    }
    if (hookPid_ > 0) {
        kill(hookPid_, SIGKILL);
        waitpid(hookPid_, nullptr, 0);
    }
#ifdef TALVSAS_HAVE_LIBUDEV
    if (udevMon_ != nullptr) udev_monitor_unref(udevMon_);
    if (udev_ != nullptr) udev_unref(udev_);
#endif
    if (inoFd_ >= 0) ::close(inoFd_);
    if (sigFd_ >= 0) ::close(sigFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool Monitor::lock() {
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) {
        fail("cannot create /run/talvsas");
        return false;
    }
    lockFd_ = talv::root::open(kLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        fail(std::string("cannot open ") + kLock + ": " + strerror(errno));
        return false;
    }
    if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        fail("another monitor runs on this appliance (" + std::string(kLock) + " is locked)");
        return false;
    }
    return true;
}

void Monitor::load() {
    config_ = load_config();
    intervalS_ = intervalArg_ > 0 ? intervalArg_ : config_.intervalS;
    remove_stale_temporaries();
    const std::optional<std::string> text = read_file(host_path(kStateFile), kStateMax);
    if (!text) return;
    const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    if (std::optional<talvmon::Saved> s = talvmon::from_json(doc)) {
        saved_ = std::move(*s);
    } else {
        TALV_LOG(LOG_WARNING, "%s:%d %s is not a state this monitor saved; starting afresh", kStateFile);
    }
}

void Monitor::save() {
    Json doc = talvmon::to_json(saved_);
    doc["stats"] = {{"refreshes", stats_.refreshes}, {"refreshFailures", stats_.refreshFailures},
                    {"polls", stats_.polls},         {"events", stats_.events},
                    {"uevents", stats_.uevents},     {"subscribersDropped", stats_.dropped},
                    {"subscribers", subs_.size()},   {"hookFailures", stats_.hookFailures}};
    if (!replace_durably(host_path(kStateFile), doc.dump() + "\n", 0640, true))
        TALV_LOG(LOG_ERR, "%s:%d cannot write %s: %s", kStateFile, strerror(errno));
}

// Tells udev that this monitor owns the shared state from now on: the marker link replaced
// whole by a rename (a link left by a monitor that died leads nowhere, or is replaced here).
void Monitor::mark_running() {
    const std::string target = "/proc/" + std::to_string(getpid());
    talv::root::unlink(kRunningTmp);
    if (talv::root::symlink(target.c_str(), kRunningTmp) != 0 || talv::root::rename(kRunningTmp, kRunning) != 0) {
        TALV_LOG(LOG_ERR, "%s:%d cannot make %s: %s; udev goes on handing events to talvsas-snapshot.service", kRunning,
                 strerror(errno));
        talv::root::unlink(kRunningTmp);
        return;
    }
    running_ = true;
}

// The start-up sequence, once per boot (talvsas boot, run by talvsas-boot.service, leaves the
// same marker): the link record check here; the ID mapping and the list cache are the first
// refresh's, which follows at once from one enumeration.
void Monitor::boot_once() {
    struct stat st {};
    if (talv::root::stat(TALV_PATH_BOOTED, &st) == 0) return;
    TALVEnclosureListRecordCheck();
    mark_booted();
}

bool Monitor::open_sources() {
    if (talv::root::is_set()) {
        // The virtual appliance's feed stands in for netlink.
        talv::root::mkdir("/run", 0755);
        talv::root::mkdir(kFeedDir, 0755);
        inoFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inoFd_ < 0 || inotify_add_watch(inoFd_, host_path(kFeedDir).c_str(),
                                            IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
            fail(std::string("cannot watch the event feed ") + kFeed + ": " + strerror(errno));
            return false;
        }
        feed_ = std::make_unique<talvmon::FeedReader>(host_path(kFeed));
        feed_->skip_to_end();
        return true;
    }
#ifdef TALVSAS_HAVE_LIBUDEV
    udev_ = udev_new();
    if (udev_ != nullptr) udevMon_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (udevMon_ == nullptr) {
        fail("cannot listen to the kernel's hot-plug events (udev monitor)");
        return false;
    }
    for (const talvmon::Match &m : talvmon::kMatches)
        udev_monitor_filter_add_match_subsystem_devtype(udevMon_, m.subsystem, m.devtype);
    if (udev_monitor_enable_receiving(udevMon_) != 0) {
        fail("cannot listen to the kernel's hot-plug events (udev monitor)");
        return false;
    }
    return true;
#else
    fail("built without libudev: hot-plug events can only be read from a virtual appliance");
    return false;
#endif
}

bool Monitor::open_socket() {
    const std::string path = host_path(kSocket);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        TALV_LOG(LOG_ERR, "%s:%d socket path too long, no subscribers: %s", path.c_str());
        return false;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
    // Only root and the talvsas group reach the socket: the mode is set on the bound file at once.
    const mode_t old = umask(0117);
    const int rc = bind(listenFd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || listen(listenFd_, 16) != 0) {
        TALV_LOG(LOG_ERR, "%s:%d cannot listen on %s: %s", kSocket, strerror(errno));
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    chmod(path.c_str(), 0660);
    if (reader_group() != 0) {
        if (chown(path.c_str(), 0, reader_group()) != 0) chmod(path.c_str(), 0600);
    } else {
        // No talvsas group: root (the owner) alone.
        chmod(path.c_str(), 0600);
    }
    return true;
}

void Monitor::accept_subscriber() {
    while (true) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (subs_.size() >= kMaxSubscribers) {
            ::close(fd);
            ++stats_.dropped;
            continue;
        }
        const int size = kSubscriberSocketBuffer;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        subs_.push_back(Subscriber{fd, ""});
    }
}

void Monitor::flush_subscriber(Subscriber &s) {
    while (!s.pending.empty()) {
        const ssize_t n = send(s.fd, s.pending.data(), s.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            ::close(s.fd);
            s.fd = -1;
            return;
        }
        s.pending.erase(0, static_cast<size_t>(n));
    }
}

void Monitor::journal([[maybe_unused]] const Json &ev) {
#ifdef TALVSAS_HAVE_LIBSYSTEMD
    // The virtual appliance keeps its events to itself, unless TALVSAS_JOURNAL=1 sends them on.
    const char *journal = secure_getenv("TALVSAS_JOURNAL");
    if (talv::root::is_set() && (journal == nullptr || strcmp(journal, "1") != 0)) return;
    const std::vector<std::string> fields = talvmon::journal_fields(ev);
    std::vector<struct iovec> iov;
    iov.reserve(fields.size());
    for (const std::string &f : fields) iov.push_back({const_cast<char *>(f.data()), f.size()});
    sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
#endif
}

// Numbers and records the events (state file first, so that a monitor killed after this raises
// none of them again), then hands them out: standard output, journal, subscribers, hooks.
void Monitor::raise(const std::vector<Json> &events) {
    std::vector<Json> stamped;
    stamped.reserve(events.size());
    const std::string t = now_text();
    for (const Json &e : events) {
        stamped.push_back(talvmon::stamp(e, ++saved_.seq, t));
        saved_.backlog.push_back(stamped.back());
    }
    while (saved_.backlog.size() > config_.backlog) saved_.backlog.erase(saved_.backlog.begin());
    stats_.events += stamped.size();
    save();
    for (const Json &e : stamped) {
        const std::string line = e.dump() + "\n";
        if (!quiet_) {
            std_out() << line;
            std_out().flush();
        }
        journal(e);
        for (Subscriber &s : subs_) {
            if (s.fd < 0) continue;
            if (s.pending.size() + line.size() > config_.subscriberBacklog) {
                // It stopped reading: dropped, never waited for.
                ::close(s.fd);
                s.fd = -1;
                ++stats_.dropped;
                TALV_LOG(LOG_WARNING, "%s:%d a subscriber that stopped reading was dropped");
                continue;
            }
            s.pending += line;
            flush_subscriber(s);
        }
        if (DIR *d = talv::root::opendir(kHooks)) {
            std::vector<std::string> names;
            while (struct dirent *de = readdir(d)) {
                if (de->d_name[0] != '.') names.push_back(de->d_name);
            }
            closedir(d);
            std::sort(names.begin(), names.end());
            for (const std::string &n : names) hooks_.push_back(HookJob{std::string(kHooks) + "/" + n, line, e});
        }
    }
    subs_.erase(std::remove_if(subs_.begin(), subs_.end(), [](const Subscriber &s) { return s.fd < 0; }), subs_.end());
}

// A hook runs only when it is a regular executable file owned by root (or by this user) that
// nobody else may change.
void Monitor::start_hook() {
    while (hookPid_ < 0 && !hooks_.empty()) {
        HookJob job = std::move(hooks_.front());
        hooks_.pop_front();
        const std::string path = host_path(job.program.c_str());
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) continue;
        if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & 022) != 0) {
            TALV_LOG(LOG_WARNING, "%s:%d hook %s skipped: not owned by root or writable by others",
                     job.program.c_str());
            continue;
        }
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) continue;
        std::vector<std::string> env = {
            "TALVSAS_EVENT=" + job.event.value("event", ""), "TALVSAS_ENCLOSURE=" + job.event.value("unique", ""),
            "TALVSAS_NAME=" + job.event.value("name", ""),
            "TALVSAS_SEQ=" + std::to_string(job.event.value("seq", 0ULL)), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        if (job.event.contains("slot")) env.push_back("TALVSAS_SLOT=" + std::to_string(job.event.value("slot", 0)));
        if (job.event.contains("disk")) env.push_back("TALVSAS_DISK=" + job.event.value("disk", ""));
        if (const char *r = secure_getenv("TALVSAS_ROOT")) env.push_back(std::string("TALVSAS_ROOT=") + r);
        std::vector<char *> envp;
        envp.reserve(env.size() + 1);
        for (std::string &s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string prog = path;
        char *argv[] = {prog.data(), nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 1);
            execve(prog.c_str(), argv, envp.data());
            _exit(127);
        }
        ::close(in[0]);
        if (pid < 0) {
            ::close(in[1]);
            continue;
        }
        // One event line fits the pipe; a hook that does not read it loses nothing of ours.
        if (::write(in[1], job.line.data(), job.line.size()) < 0) {
        }
        ::close(in[1]);
        hookPid_ = pid;
        hookName_ = job.program;
        hookDeadline_ = talv::monotonic_ms() + scaled_ms(static_cast<uint64_t>(config_.hookTimeoutS) * 1000);
    }
}

void Monitor::check_hook(uint64_t now) {
    if (hookPid_ < 0) return;
    int st = 0;
    pid_t r = waitpid(hookPid_, &st, WNOHANG);
    if (r == 0 && now >= hookDeadline_) {
        kill(hookPid_, SIGKILL);
        waitpid(hookPid_, &st, 0);
        TALV_LOG(LOG_ERR, "%s:%d hook %s killed after %d seconds", hookName_.c_str(), config_.hookTimeoutS);
        ++stats_.hookFailures;
        save();  // the counters show it
        r = hookPid_;
    } else if (r == hookPid_ && (!WIFEXITED(st) || WEXITSTATUS(st) != 0)) {
        TALV_LOG(LOG_ERR, "%s:%d hook %s failed (status %d)", hookName_.c_str(),
                 WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
        ++stats_.hookFailures;
        save();  // the counters show it
    }
    if (r == hookPid_ || r < 0) hookPid_ = -1;
}

void Monitor::write_textfile(const Enumeration &en) {
    if (textfile_.empty()) return;
    std::string text = chain_metrics_text(en.ordered.get(), en.walkValid);
    auto family = [&text](const char *name, const char *help, unsigned long long v) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n" + name + " " +
                std::to_string(v) + "\n";
    };
    family("talvsas_monitor_refreshes_total", "Refreshes of the shared state the monitor made.", stats_.refreshes);
    family("talvsas_monitor_refresh_failures_total", "Refreshes that failed and were retried.", stats_.refreshFailures);
    family("talvsas_monitor_polls_total", "Health polls of the chain.", stats_.polls);
    family("talvsas_monitor_events_total", "Events raised.", stats_.events);
    family("talvsas_monitor_subscribers_dropped_total", "Subscribers dropped because they stopped reading.",
           stats_.dropped);
    // The temporary file does not end in .prom: the node exporter skips it until it is renamed.
    if (!replace_durably(textfile_, text, 0644)) TALV_LOG(LOG_ERR, "%s:%d cannot write %s", textfile_.c_str());
}

bool Monitor::do_refresh() {
    ++stats_.refreshes;
    Enumeration en;
    const bool ok = enumerate(en) && publish_shared(en);
    if (!ok) {
        ++stats_.refreshFailures;
        // The tree changing under the refresh, a list not ready: retried with back-off, raised once.
        retryMs_ = retryMs_ == 0 ? kRetryFirstMs : std::min(retryMs_ * 2, kRetryMaxMs);
        if (!saved_.refreshFailing) {
            saved_.refreshFailing = true;
            raise({Json{{"event", "refresh-failed"}, {"retryInS", static_cast<double>(retryMs_) / 1000.0}}});
        } else {
            save();
        }
        return false;
    }
    retryMs_ = 0;
    saved_.refreshFailing = false;
    talvmon::State now = state_of(en);
    std::vector<Json> events = talvmon::diff(saved_.state, now, config_, true);
    saved_.state = std::move(now);
    raise(events);
    write_textfile(en);
    return true;
}

// A poll enumerates once for the health of the chain and the units left out; it does not
// refresh the shared files.
void Monitor::do_poll() {
    ++stats_.polls;
    Enumeration en;
    if (!enumerate(en)) {
        // Most likely the tree is changing under it: a refresh a quiet period on, as after an event.
        TALV_LOG(LOG_WARNING, "%s:%d health poll: the enclosures cannot be read; a refresh follows");
        pending_ = true;
        refreshAt_ = talv::monotonic_ms() + scaled_ms(kQuietMs);
        return;
    }
    talvmon::State now = state_of(en);
    if (saved_.state.valid && !talvmon::same_cabling(saved_.state, now)) {
        // The cabling changed without an event yet (or is changing): a refresh a quiet period on
        // reads it whole, rather than a poll raising what may be half of a change.
        pending_ = true;
        refreshAt_ = talv::monotonic_ms() + scaled_ms(kQuietMs);
        return;
    }
    std::vector<Json> events = talvmon::diff(saved_.state, now, config_, true);
    saved_.state = std::move(now);
    raise(events);
    write_textfile(en);
}

void Monitor::note_uevent(const talvmon::Uevent &ev) {
    ++stats_.uevents;
    if (!talvmon::relevant(ev)) return;
    // The burst's refresh moves to a quiet period after its last event.
    pending_ = true;
    refreshAt_ = talv::monotonic_ms() + scaled_ms(kQuietMs);
}

void Monitor::read_uevents() {
    if (feed_) {
        char buf[4096];
        while (::read(inoFd_, buf, sizeof buf) > 0) {
        }
        for (const talvmon::Uevent &ev : feed_->read()) note_uevent(ev);
        return;
    }
#ifdef TALVSAS_HAVE_LIBUDEV
    while (struct udev_device *dev = udev_monitor_receive_device(udevMon_)) {
        std::vector<std::string> props;
        struct udev_list_entry *e = nullptr;
        udev_list_entry_foreach(e, udev_device_get_properties_list_entry(dev)) {
            const char *v = udev_list_entry_get_value(e);
            props.push_back(std::string(udev_list_entry_get_name(e)) + "=" + (v != nullptr ? v : ""));
        }
        udev_device_unref(dev);
        if (std::optional<talvmon::Uevent> ev = talvmon::decode(props)) note_uevent(*ev);
    }
#endif
}

int Monitor::once() {
    if (!lock()) return kFailure;
    load();
    quiet_ = options().json;
    const unsigned long long before = saved_.seq;
    const bool ok = do_refresh();
    if (options().json) {
        nlohmann::json events = nlohmann::json::array();
        for (const Json &e : saved_.backlog) {
            if (e.value("seq", 0ULL) > before) events.push_back(nlohmann::json::parse(e.dump()));
        }
        print_json({{"events", events}});
    }
    return ok ? kOk : kProblem;
}

int Monitor::run() {
    // Signals first: a SIGTERM during the start-up sequence stops the monitor after it, cleanly.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    sigaddset(&mask, SIGCHLD);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    sigFd_ = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sigFd_ < 0) {
        fail(std::string("cannot take signals: ") + strerror(errno));
        return kFailure;
    }
    if (!lock()) return kFailure;
    load();
    // Events first, so that none arriving during the first snapshot is lost.
    if (!open_sources()) return kFailure;
    mark_running();
    boot_once();
    if (!do_refresh()) {
        pending_ = true;
        refreshAt_ = talv::monotonic_ms() + scaled_ms(retryMs_);
    }
    open_socket();
    save();
    pollAt_ = talv::monotonic_ms() + interval_ms();
#ifdef TALVSAS_HAVE_LIBSYSTEMD
    sd_notify(0, "READY=1\nSTATUS=watching the SAS enclosures");
    uint64_t watchdogUs = 0;
    if (sd_watchdog_enabled(0, &watchdogUs) <= 0) watchdogUs = 0;
#endif
    bool stop = false;
    while (!stop) {
        const uint64_t now = talv::monotonic_ms();
        if (pending_ && now >= refreshAt_) {
            pending_ = false;
            if (!do_refresh()) {
                pending_ = true;
                refreshAt_ = talv::monotonic_ms() + scaled_ms(retryMs_);
            }
            pollAt_ = talv::monotonic_ms() + interval_ms();
        } else if (!pending_ && now >= pollAt_) {
            do_poll();
            pollAt_ = talv::monotonic_ms() + interval_ms();
        }
        check_hook(talv::monotonic_ms());
        start_hook();
#ifdef TALVSAS_HAVE_LIBSYSTEMD
        if (watchdogUs != 0) sd_notify(0, "WATCHDOG=1");
#endif
        std::vector<struct pollfd> fds;
        fds.push_back({sigFd_, POLLIN, 0});
        int eventFd = inoFd_;
#ifdef TALVSAS_HAVE_LIBUDEV
        if (udevMon_ != nullptr) eventFd = udev_monitor_get_fd(udevMon_);
#endif
        fds.push_back({eventFd, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (const Subscriber &s : subs_)
            fds.push_back({s.fd, static_cast<short>(POLLIN | (s.pending.empty() ? 0 : POLLOUT)), 0});
        const uint64_t t = talv::monotonic_ms();
        uint64_t wake = pending_ ? refreshAt_ : pollAt_;
        if (hookPid_ > 0) wake = std::min(wake, std::min(hookDeadline_, t + 50));
#ifdef TALVSAS_HAVE_LIBSYSTEMD
        if (watchdogUs != 0) wake = std::min(wake, t + watchdogUs / 2000);
#endif
        const int timeout = wake <= t ? 0 : static_cast<int>(std::min<uint64_t>(wake - t, 60000));
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            struct signalfd_siginfo si {};
            while (::read(sigFd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) stop = true;
                if (si.ssi_signo == SIGHUP) {
#ifdef TALVSAS_HAVE_LIBSYSTEMD
                    sd_notify(0, "RELOADING=1");
#endif
                    config_ = load_config();
                    intervalS_ = intervalArg_ > 0 ? intervalArg_ : config_.intervalS;
                    pollAt_ = std::min(pollAt_, talv::monotonic_ms() + interval_ms());
                    TALV_LOG(LOG_INFO, "%s:%d configuration read again: interval %d s, temperature_high %d", intervalS_,
                             config_.temperatureHigh);
#ifdef TALVSAS_HAVE_LIBSYSTEMD
                    sd_notify(0, "READY=1");
#endif
                }
            }
        }
        if (fds[1].revents & POLLIN) read_uevents();
        if (listenFd_ >= 0 && (fds[2].revents & POLLIN)) accept_subscriber();
        for (size_t i = 3; i < fds.size(); ++i) {
            Subscriber &s = subs_[i - 3];
            if (fds[i].revents & (POLLHUP | POLLERR)) {
                ::close(s.fd);
                s.fd = -1;
                continue;
            }
            if (fds[i].revents & POLLIN) {
                // Subscribers send nothing; what they send is read and ignored, an end closes.
                char buf[256];
                const ssize_t n = recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0) {
                    ::close(s.fd);
                    s.fd = -1;
                    continue;
                }
            }
            if (fds[i].revents & POLLOUT) flush_subscriber(s);
        }
        subs_.erase(std::remove_if(subs_.begin(), subs_.end(), [](const Subscriber &s) { return s.fd < 0; }),
                    subs_.end());
    }
#ifdef TALVSAS_HAVE_LIBSYSTEMD
    sd_notify(0, "STOPPING=1");
#endif
    save();
    return kOk;
}

// ---- talvsas events ----

std::string event_text(const nlohmann::json &e) {
    std::string line = e.value("time", "") + "  " + e.value("event", "");
    if (e.contains("name") && e["name"].is_string()) line += "  " + e["name"].get<std::string>();
    if (e.contains("unique") && e["unique"].is_string()) line += " (" + e["unique"].get<std::string>() + ")";
    for (const char *k : {"slot", "disk", "port", "fan", "supply", "sensor"}) {
        if (e.contains(k) && !e[k].is_null())
            line += std::string("  ") + k + " " + (e[k].is_string() ? e[k].get<std::string>() : e[k].dump());
    }
    if (e.contains("old") || e.contains("new")) {
        auto v = [&e](const char *k) {
            if (!e.contains(k) || e[k].is_null()) return std::string("-");
            return e[k].is_string() ? e[k].get<std::string>() : e[k].dump();
        };
        line += "  " + v("old") + " -> " + v("new");
    }
    return line;
}

void print_event(const nlohmann::json &e) {
    if (options().json) {
        std_out() << e.dump() << "\n";
    } else {
        std_out() << event_text(e) << "\n";
    }
    std_out().flush();
}

void run_events(bool follow) {
    if (!follow) {
        const std::optional<std::string> text = read_file(host_path(kStateFile), kStateMax);
        if (!text) {
            fail(std::string("no events yet: ") + kStateFile + " is missing (is talvsas monitor running?)");
            return;
        }
        const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
        const std::optional<talvmon::Saved> s = talvmon::from_json(doc);
        if (!s) {
            fail(std::string(kStateFile) + " is not the monitor's state");
            return;
        }
        if (options().json) {
            nlohmann::json events = nlohmann::json::array();
            for (const Json &e : s->backlog) events.push_back(nlohmann::json::parse(e.dump()));
            print_json({{"events", events}});
            return;
        }
        for (const Json &e : s->backlog) print_event(nlohmann::json::parse(e.dump()));
        return;
    }
    const std::string path = host_path(kSocket);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        fail("socket path too long: " + path);
        return;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        fail(std::string("cannot reach the monitor at ") + kSocket + ": " + strerror(errno));
        if (fd >= 0) ::close(fd);
        return;
    }
    std::string buf;
    char chunk[4096];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            const nlohmann::json e = nlohmann::json::parse(buf.substr(0, nl), nullptr, false);
            buf.erase(0, nl + 1);
            if (!e.is_discarded()) print_event(e);
        }
    }
    ::close(fd);
}

// The arguments of `monitor` and of `events`.
struct MonitorArgs {
    int interval = 0;
    std::string textfile;
    bool once = false;
};
struct EventsArgs {
    bool follow = false;
};

}  // namespace

void register_monitor(Verb app) {
    auto args = std::make_shared<MonitorArgs>();
    Verb monitor = app.add_subcommand(
        "monitor", "The enclosure monitor: refreshes the shared state on hot-plug events, polls health, raises events");
    monitor
        .add_option("--interval", args->interval,
                    "Seconds between health polls (default 60, or interval= of the configuration)")
        .range(1, 86400);
    monitor.add_option("--textfile", args->textfile, "Rewrite FILE with the metrics after each refresh and poll");
    monitor.add_flag("--once", args->once, "One refresh and poll: print the events it raises and exit");
    monitor.callback([args] {
        Monitor m(args->interval, args->textfile);
        if (args->once) {
            set_exit(m.once());
            return;
        }
        set_exit(m.run());
    });

    auto eventsArgs = std::make_shared<EventsArgs>();
    Verb events = app.add_subcommand("events", "The monitor's recent events; --follow streams new ones");
    events.add_flag("-f,--follow", eventsArgs->follow, "Stream the events as the monitor raises them");
    events.callback([eventsArgs] { run_events(eventsArgs->follow); });
}

}  // namespace talvcli
