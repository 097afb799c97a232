// Enclosure-services access (stand-in). Expanders are found in sysfs; each expander's
// enclosure-services device `/dev/sgN` is a state file (see state_file.h).
#include "talvses.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <string_view>

#include "alloc.h"
#include "enclosure_class.h"
#include "errors.h"
#include "guards.h"
#include "root.h"
#include "stand_in_errors.h"
#include "state_file.h"
#include "sysfs.h"

namespace {

using talv::state::StateFile;

// "/dev/" and one file name, nothing that leaves the folder.
bool valid_device_path(const char *path) {
    if (path == nullptr) return false;
    // The scan is bounded: a path without a NUL in its first PATH_MAX bytes gets size PATH_MAX and
    // is refused by the next check.
    std::string_view p(path, strnlen(path, PATH_MAX));
    if (p.size() >= PATH_MAX || !p.starts_with("/dev/")) return false;
    // Skips the five characters of "/dev/", so just the file name is judged.
    return talv::sysfs::name_is_safe(path + 5);
}

// Printable text without line breaks, so that it stays one value of the state file.
bool printable(std::string_view text) {
    for (unsigned char c : text) {
        // The unsigned type matters: with a signed char, bytes from 0x80 up, as in UTF-8 text,
        // would be negative and fail the test against 0x20.
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// Opens the device state of `path` for `call` and applies the call's fault knob.
int begin(StateFile &f, const char *path, const char *call, bool write) {
    if (!valid_device_path(path)) return TALV_STAND_IN_BAD_PARAM();
    if (f.open(path, write) != 0) return TALV_STAND_IN_ERRNO_ERROR();
    int fault = f.fault(call);
    if (fault < 0) return TALV_STAND_IN_ERRNO_ERROR();
    if (fault > 0) return TALV_STAND_IN_DEVICE_ERROR();
    return 0;
}

// One int of the device state.
int read_int(const char *path, const char *call, const char *key, int *out) {
    if (out == nullptr) return TALV_STAND_IN_BAD_PARAM();
    StateFile f;
    if (begin(f, path, call, false) != 0) return -1;
    int v = 0;
    if (!f.get_int(key, &v)) return TALV_STAND_IN_DEVICE_ERROR();
    *out = v;
    return 0;
}

// Per-element values `<group>.<n>.<field>` for n = 1..min(count, <group>.count).
int read_array(const char *path, const char *call, const char *group, const char *field, int *out, int count) {
    if (out == nullptr || count < 1) return TALV_STAND_IN_BAD_PARAM();
    StateFile f;
    if (begin(f, path, call, false) != 0) return -1;
    char key[64];
    snprintf(key, sizeof key, "%s.count", group);
    int reported = 0;
    if (!f.get_int(key, &reported) || reported < 0) return TALV_STAND_IN_DEVICE_ERROR();
    int n = reported < count ? reported : count;
    for (int i = 0; i < n; ++i) {
        snprintf(key, sizeof key, "%s.%d.%s", group, i + 1, field);
        if (!f.get_int(key, &out[i])) return TALV_STAND_IN_DEVICE_ERROR();
    }
    return 0;
}

// Changes the device state under the exclusive lock: `change(f)` returns 0, or -1 having
// recorded its error.
template <typename Change>
int update(const char *path, const char *call, Change &&change) {
    StateFile f;
    if (begin(f, path, call, true) != 0) return -1;
    if (change(f) != 0) return -1;
    if (f.commit() != 0) return TALV_STAND_IN_ERRNO_ERROR();
    return 0;
}

int set_int(StateFile &f, std::string_view key, int value) {
    return f.set_int(key, value) == 0 ? 0 : TALV_STAND_IN_ERRNO_ERROR();
}

int set_text(StateFile &f, std::string_view key, std::string_view value) {
    return f.set(key, value) == 0 ? 0 : TALV_STAND_IN_ERRNO_ERROR();
}

// A fan number the device reports (1..fan.count).
int check_fan(const StateFile &f, int fan) {
    int count = 0;
    if (!f.get_int("fan.count", &count) || fan > count) return TALV_STAND_IN_DEVICE_ERROR();
    return 0;
}

// ---- the kernel's enclosure class

struct ElementAttr {
    const char *name;
    const char *text;
};

// Writes `text` as the whole content of the attribute file `name` in folder `dirfd`: 0, or -1
// with errno.
int write_attr(int dirfd, const char *name, const char *text) {
    talv::Fd fd(::openat(dirfd, name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) return -1;
    size_t len = strlen(text);
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd.get(), text + done, len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Under a root, the enclosure class of the device `path` ("/dev/sgN") shows what a call changed
// on `element`: the attribute files of its component folder are rewritten (kernel-form paths, the
// root applied). Without a root nothing is touched; a device without the class, or without a
// component for the element, has nothing to show. 0, or -1 having recorded the error.
int show_element(const char *path, int element, const ElementAttr *attrs, size_t count) {
    if (!talv::root::is_set()) return 0;
    talv::sysfs::Path kpath;
    if (kpath.format("/sys/class/scsi_generic/%s/device/enclosure", path + 5) != 0) return 0;
    talv::Fd cls(talv::sysfs::open_dir(kpath.c_str()));
    if (!cls.ok()) return 0;
    talv::sysfs::DirList devices;
    int rc = talv::sysfs::list_dir_at(cls.get(), "", devices);
    if (rc == -ENOMEM) {
        errno = ENOMEM;
        return TALV_STAND_IN_ERRNO_ERROR();
    }
    if (rc != 0 || devices.count() != 1) return 0;
    talv::Fd edev(talv::sysfs::open_dir_at(cls.get(), devices.name(0)));
    char component[16];
    snprintf(component, sizeof component, "%d", element - 1);
    talv::Fd comp(edev.ok() ? talv::sysfs::open_dir_at(edev.get(), component) : -1);
    if (!comp.ok()) return 0;
    for (size_t i = 0; i < count; ++i) {
        if (write_attr(comp.get(), attrs[i].name, attrs[i].text) != 0) return TALV_STAND_IN_ERRNO_ERROR();
    }
    return 0;
}

// ---- images

// CRC-32 (IEEE 802.3, reflected, as zlib computes it) continued over `data`.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char *data, size_t len) {
    // Undoes the inversion made at the end of the previous call. Starting from 0 and feeding a
    // file block by block therefore gives the same checksum as one pass over the whole.
    crc = ~crc;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is mixed in just for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Reads the image the way a download would: a regular file, read to its end. The path is the
// caller's own file, taken as given. 0 with its size and checksum, or -1 with errno.
int read_image(const char *file, unsigned long long *size, std::uint32_t *crc) {
    talv::Fd fd(::open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    *size = 0;
    *crc = 0;
    unsigned char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return 0;
        *crc = crc32_update(*crc, buf, static_cast<size_t>(n));
        *size += static_cast<unsigned long long>(n);
        if (*size > static_cast<unsigned long long>(TALVSES_IMAGE_SIZE_MAX)) {
            errno = EFBIG;
            return -1;
        }
    }
}

// ---- enumeration in sysfs

// A kernel expander name, safe to place in a glob pattern.
bool valid_expander_name(const char *name) {
    if (name == nullptr) return false;
    std::string_view n(name, strnlen(name, NAME_MAX + 1));
    // Size 9 is "expander-" with nothing after it.
    if (n.size() > NAME_MAX || !n.starts_with("expander-") || n.size() == 9) return false;
    // The name also becomes part of a sysfs path in ses_node, so a slash or ".." could lead out of
    // the expander's folder.
    return n.find_first_of("/*?[]\\") == std::string_view::npos && n.find("..") == std::string_view::npos;
}

// True when the open `type` file of a SCSI device reads 13.
bool type_is_enclosure(int fd) {
    char text[16];
    ssize_t got = ::read(fd, text, sizeof text - 1);
    if (got <= 0) return false;
    text[got] = '\0';
    int type = -1;
    return talv::state::parse_int(std::string_view(text, strcspn(text, "\n")), &type) && type == 13;
}

// True when the SCSI device folder open as `dir` has type 13.
bool is_enclosure_type(int dir) {
    talv::Fd fd(::openat(dir, "type", O_RDONLY | O_CLOEXEC));
    return fd.ok() && type_is_enclosure(fd.get());
}

// A generic device name "sg" followed by digits.
bool valid_sg_name(std::string_view name) {
    // At least one digit is needed: "sg0" passes, "sg" does not.
    if (name.size() < 3 || !name.starts_with("sg")) return false;
    for (char c : name.substr(2)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The sgN of the expander's own enclosure-services target: 1 found (copied to node, and where
// given, the target's SCSI device folder relative to the expander's folder, "port-6:0:1/
// end_device-6:0:1/target6:0:2/6:0:2:0", into `where`, PATH_MAX bytes), 0 none, -1 error (errno).
// The targets are those of NAME/device/port-*/end_device-*/target*/*/, in that order, walked from
// the expander's folder.
int ses_node(const char *name, char *node, size_t size, char *where = nullptr) {
    talv::sysfs::Path device;
    if (device.format("/sys/class/sas_expander/%s/device", name) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = talv::sysfs::open_dir(device.c_str());
    if (fd == -ENOMEM || fd == -ENAMETOOLONG) {  // out of memory, or too deep for the kernel to show
        errno = -fd;
        return -1;
    }
    if (fd < 0) return 0;
    talv::Fd dir(fd);
    static const char *const kTargets[] = {"port-", "end_device-", "target", ""};
    int rc = talv::sysfs::walk(dir.get(), kTargets, 4, [&](int target, const char *lun, const char *rel) {
        if (strchr(lun, ':') == nullptr) return 0;  // uevent, subsystem, power: not a SCSI device
        talv::Fd device_dir(talv::sysfs::open_dir_at(target, lun));
        if (!device_dir.ok() || !is_enclosure_type(device_dir.get())) return 0;
        talv::Fd generic(talv::sysfs::open_dir_at(device_dir.get(), "scsi_generic"));
        if (!generic.ok()) return 0;
        talv::sysfs::DirList nodes;
        int listed = talv::sysfs::list_dir_at(generic.get(), "sg", nodes);
        if (listed == -ENOMEM) return listed;
        for (size_t j = 0; listed == 0 && j < nodes.count(); ++j) {
            std::string_view sg(nodes.name(j));
            if (!valid_sg_name(sg)) continue;
            if (sg.size() >= size) return -ERANGE;
            memcpy(node, sg.data(), sg.size());
            node[sg.size()] = '\0';
            if (where != nullptr) snprintf(where, PATH_MAX, "%s", rel);  // rel is shorter than PATH_MAX
            return 1;
        }
        return 0;
    });
    if (rc < 0) {
        errno = rc == -ENOMEM || rc == -ERANGE ? -rc : EIO;
        return -1;
    }
    return rc;
}

// ---- what the last listing found

// The node of each expander that the last listing of this process found, and where it lies below
// the expander's folder, so that the node lookups that follow a listing answer with one stat
// instead of a walk. The memo lives in fixed storage (nothing allocated outlives a call): an
// expander that does not fit is not kept, and its lookup walks. Each listing replaces the memo;
// a listing under another root than the lookup's is not used.
constexpr size_t kMemoEntries = 1024;
constexpr size_t kMemoText = size_t{64} * 1024;

struct Memo {
    unsigned long generation;    // of the listing that fills it
    bool valid;                  // a listing has begun under `root`
    char root[PATH_MAX];         // the root of that listing ("" for none)
    size_t count;                // entries
    size_t used;                 // bytes of `text`
    size_t entry[kMemoEntries];  // offset in `text` of "NAME\0REL\0SG\0"
    char text[kMemoText];
};

pthread_mutex_t g_memo_lock = PTHREAD_MUTEX_INITIALIZER;
Memo g_memo;
pthread_once_t g_memo_once = PTHREAD_ONCE_INIT;

// A child forked while another thread held the lock would never get it: forks wait for it.
void memo_lock_for_fork() { pthread_mutex_lock(&g_memo_lock); }
void memo_unlock_after_fork() { pthread_mutex_unlock(&g_memo_lock); }
void memo_init() { pthread_atfork(memo_lock_for_fork, memo_unlock_after_fork, memo_unlock_after_fork); }

class MemoLock {
public:
    MemoLock() noexcept {
        pthread_once(&g_memo_once, memo_init);
        pthread_mutex_lock(&g_memo_lock);
    }
    ~MemoLock() { pthread_mutex_unlock(&g_memo_lock); }
    MemoLock(const MemoLock &) = delete;
    MemoLock &operator=(const MemoLock &) = delete;
};

// Empties the memo for a listing that begins now; the listing's generation.
unsigned long memo_begin() {
    MemoLock held;
    const char *root = talv::root::get();
    size_t len = strlen(root);
    g_memo.valid = len < sizeof g_memo.root;
    if (g_memo.valid) memcpy(g_memo.root, root, len + 1);
    g_memo.count = 0;
    g_memo.used = 0;
    return ++g_memo.generation;
}

// Keeps what the listing of `generation` found for `name` (a later listing has replaced it
// when the generation has moved on).
void memo_add(unsigned long generation, const char *name, const char *rel, const char *sg) {
    MemoLock held;
    if (g_memo.generation != generation || !g_memo.valid || g_memo.count == kMemoEntries) return;
    size_t n = strlen(name) + 1, r = strlen(rel) + 1, s = strlen(sg) + 1;
    if (n + r + s > kMemoText - g_memo.used) return;
    char *at = g_memo.text + g_memo.used;
    memcpy(at, name, n);
    memcpy(at + n, rel, r);
    memcpy(at + n + r, sg, s);
    g_memo.entry[g_memo.count++] = g_memo.used;
    g_memo.used += n + r + s;
}

// What the last listing under the current root found for `name`: true with the kernel-form path
// of its node's folder in `where` and the node in `node`.
bool memo_find(const char *name, talv::sysfs::Path &where, char *node, size_t size) {
    MemoLock held;
    if (!g_memo.valid || strcmp(g_memo.root, talv::root::get()) != 0) return false;
    for (size_t i = 0; i < g_memo.count; ++i) {
        const char *n = g_memo.text + g_memo.entry[i];
        if (strcmp(n, name) != 0) continue;
        const char *rel = n + strlen(n) + 1;
        const char *sg = rel + strlen(rel) + 1;
        if (strlen(sg) >= size) return false;
        memcpy(node, sg, strlen(sg) + 1);
        return where.format("%s/%s/device/%s/scsi_generic/%s", talv::sysfs::kSasExpanderClass, name, rel, sg) == 0;
    }
    return false;
}

// ---- one listing of the generic devices

constexpr char kScsiGenericClass[] = "/sys/class/scsi_generic";

// A generic device of the class whose link leads below one of the expanders' own end devices:
// ".../expander-H:E/port-*/end_device-*/target*/H:C:T:L/scsi_generic/sgN".
struct Candidate {
    size_t expander;  // in the expander listing
    size_t sg;        // in the class listing
    size_t rel;       // offset of "port\0end_device\0target\0H:C:T:L\0" in the text block
};

// A block of the allocator that grows (doubling); false when memory ran out (errno ENOMEM).
template <typename T>
bool grow(talv::Malloced<T> &block, size_t &cap, size_t need) {
    if (need <= cap) return true;
    size_t bigger = cap == 0 ? 64 : cap;
    while (bigger < need) bigger *= 2;
    T *nb = static_cast<T *>(talv::mem::alloc(bigger * sizeof(T)));
    if (nb == nullptr) {
        errno = ENOMEM;
        return false;
    }
    if (block) memcpy(nb, block.get(), cap * sizeof(T));
    block.reset(nb);
    cap = bigger;
    return true;
}

// The components of a link text from its end: `parts[k]` is the k-th from the last. False when the
// text has fewer than `n` components.
bool last_components(char *text, const char **parts, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        char *slash = strrchr(text, '/');
        if (slash == nullptr) return false;
        parts[k] = slash + 1;
        *slash = '\0';
    }
    return true;
}

// The listing of one enumeration: the expanders of the class, and the generic devices below each
// one's own end devices in the order a walk of the expander's folder would meet them.
class Listing {
public:
    // Lists the expanders. 0, or -1 with errno ENOMEM.
    int list_expanders() {
        int fd = talv::sysfs::open_dir(talv::sysfs::kSasExpanderClass);
        if (fd == -ENOMEM) return fail(ENOMEM);
        if (fd < 0) return 0;  // no expanders
        expanders_.reset(fd);
        int rc = talv::sysfs::list_dir_at(expanders_.get(), "expander-", names_);
        if (rc == -ENOMEM) return fail(ENOMEM);
        return 0;
    }

    size_t count() const { return names_.count(); }
    const char *name(size_t i) const { return names_.name(i); }

    // Reads the generic devices' class links. 1 when every link could be read (the listing
    // answers), 0 when the class is missing or a link cannot be read (only a walk of each
    // expander answers), -1 with errno ENOMEM.
    int list_generic() {
        int fd = talv::sysfs::open_dir(kScsiGenericClass);
        if (fd == -ENOMEM) return fail(ENOMEM);
        if (fd < 0 || !expanders_.ok()) return 0;
        talv::Fd generic(fd);
        int rc = talv::sysfs::list_dir_at(generic.get(), "sg", generic_);
        if (rc == -ENOMEM) return fail(ENOMEM);
        if (rc != 0) return 0;
        if (index_names() != 0) return -1;
        char link[PATH_MAX];
        for (size_t i = 0; i < generic_.count(); ++i) {
            const char *sg = generic_.name(i);
            if (!valid_sg_name(sg)) continue;
            ssize_t n = ::readlinkat(generic.get(), sg, link, sizeof link);
            if (n < 0 || static_cast<size_t>(n) >= sizeof link) return 0;
            link[n] = '\0';
            if (add_candidate(i, link) != 0) return -1;
        }
        std::sort(candidates_.get(), candidates_.get() + count_,
                  [this](const Candidate &a, const Candidate &b) { return before(a, b); });
        return 1;
    }

    // The node of expander `i` as a walk of its folder would find it: 1 (node and where, as
    // ses_node gives them), 0 none, -1 with errno. Expanders are asked in listing order.
    int node_of(size_t i, char *node, size_t size, char *where) {
        const char *x = names_.name(i);
        bool any = false;
        for (; next_ < count_ && candidates_.get()[next_].expander <= i; ++next_) {
            const Candidate &c = candidates_.get()[next_];
            if (c.expander < i) continue;
            any = true;
            int found = check(x, c, node, size, where);
            if (found == 1) return 1;
            if (found < 0) return ses_node(x, node, size, where);  // only the walk can tell
        }
        if (!any) {
            // No device of the class below it: nothing to find, unless its folder cannot be
            // reached for a reason the walk reports.
            talv::sysfs::Path device;
            struct stat st {};
            if (device.format("%s/device", x) != 0 ||
                (::fstatat(expanders_.get(), device.c_str(), &st, 0) != 0 && errno != ENOENT && errno != ENOTDIR)) {
                return ses_node(x, node, size, where);
            }
        }
        return 0;
    }

private:
    static int fail(int error) {
        errno = error;
        return -1;
    }

    // The expander names in strcmp order, for the lookup of a link's expander.
    int index_names() {
        if (names_.count() == 0) return 0;
        if (!grow(order_, orderCap_, names_.count())) return -1;
        for (size_t i = 0; i < names_.count(); ++i) order_.get()[i] = i;
        std::sort(order_.get(), order_.get() + names_.count(),
                  [this](size_t a, size_t b) { return strcmp(names_.name(a), names_.name(b)) < 0; });
        return 0;
    }

    // The listed expander named `x`; count() when there is none.
    size_t expander_named(const char *x) const {
        const size_t *first = order_.get();
        const size_t *last = first + names_.count();
        const size_t *at =
            std::lower_bound(first, last, x, [this](size_t a, const char *b) { return strcmp(names_.name(a), b) < 0; });
        return at != last && strcmp(names_.name(*at), x) == 0 ? *at : names_.count();
    }

    // Takes the generic device `sg` (class entry i) whose link text is `link` when the link leads
    // below an end device of a listed expander. 0, or -1 with errno ENOMEM.
    int add_candidate(size_t i, char *link) {
        // sgN, scsi_generic, H:C:T:L, target*, end_device-*, port-*, expander-*: from the end.
        const char *p[7];
        if (!last_components(link, p, 7)) return 0;
        if (strcmp(p[0], generic_.name(i)) != 0 || strcmp(p[1], "scsi_generic") != 0) return 0;
        if (p[2][0] == '.' || strchr(p[2], ':') == nullptr || strncmp(p[3], "target", 6) != 0 ||
            strncmp(p[4], "end_device-", 11) != 0 || strncmp(p[5], "port-", 5) != 0 || !valid_expander_name(p[6])) {
            return 0;
        }
        size_t x = expander_named(p[6]);
        if (x == names_.count()) return 0;
        size_t len[4];
        size_t need = 0;
        for (int k = 0; k < 4; ++k) need += (len[k] = strlen(p[5 - k])) + 1;
        if (!grow(text_, textCap_, textUsed_ + need) || !grow(candidates_, candidateCap_, count_ + 1)) return -1;
        candidates_.get()[count_++] = Candidate{x, i, textUsed_};
        for (int k = 0; k < 4; ++k) {
            memcpy(text_.get() + textUsed_, p[5 - k], len[k] + 1);
            textUsed_ += len[k] + 1;
        }
        return 0;
    }

    // Walk order: by expander, then component by component as glob sorts each folder (strcoll),
    // then by node name.
    bool before(const Candidate &a, const Candidate &b) const {
        if (a.expander != b.expander) return a.expander < b.expander;
        const char *pa = text_.get() + a.rel;
        const char *pb = text_.get() + b.rel;
        for (int k = 0; k < 4; ++k) {
            int c = strcoll(pa, pb);
            if (c != 0) return c < 0;
            pa += strlen(pa) + 1;
            pb += strlen(pb) + 1;
        }
        return strcoll(generic_.name(a.sg), generic_.name(b.sg)) < 0;
    }

    // Whether the candidate is expander `x`'s enclosure-services node, read through the expander's
    // own folder as the walk reads it: a SCSI device with a `block` entry is a disk (a stat, not a
    // read), any other has its type read. 1 it is (node and where filled), 0 it is not, -1 when a
    // read failed in a way only the walk can answer for.
    int check(const char *x, const Candidate &c, char *node, size_t size, char *where) const {
        const char *port = text_.get() + c.rel;
        const char *end = port + strlen(port) + 1;
        const char *target = end + strlen(end) + 1;
        const char *lun = target + strlen(target) + 1;
        const char *sg = generic_.name(c.sg);
        char rel[PATH_MAX];
        talv::sysfs::Path scsi;
        talv::sysfs::Path file;
        if (snprintf(rel, sizeof rel, "%s/%s/%s/%s", port, end, target, lun) >= static_cast<int>(sizeof rel) ||
            scsi.format("%s/device/%s", x, rel) != 0) {
            return -1;
        }
        auto absent = [] { return errno == ENOENT || errno == ENOTDIR ? 0 : -1; };
        struct stat st {};
        if (file.format("%s/block", scsi.c_str()) != 0) return -1;
        if (::fstatat(expanders_.get(), file.c_str(), &st, 0) == 0) return 0;  // a disk
        if (absent() != 0) return -1;
        if (file.format("%s/type", scsi.c_str()) != 0) return -1;
        {
            talv::Fd type(::openat(expanders_.get(), file.c_str(), O_RDONLY | O_CLOEXEC));
            if (!type.ok()) return absent();
            if (!type_is_enclosure(type.get())) return 0;
        }
        if (file.format("%s/scsi_generic/%s", scsi.c_str(), sg) != 0) return -1;
        if (::fstatat(expanders_.get(), file.c_str(), &st, 0) != 0) return absent();
        if (strlen(sg) >= size) {
            errno = ERANGE;
            return -1;
        }
        memcpy(node, sg, strlen(sg) + 1);
        memcpy(where, rel, strlen(rel) + 1);
        return 1;
    }

    talv::Fd expanders_;
    talv::sysfs::DirList names_;
    talv::sysfs::DirList generic_;
    talv::Malloced<size_t> order_;
    size_t orderCap_ = 0;
    talv::Malloced<Candidate> candidates_;
    size_t candidateCap_ = 0;
    size_t count_ = 0;
    size_t next_ = 0;
    talv::Malloced<char> text_;
    size_t textCap_ = 0;
    size_t textUsed_ = 0;
};

// The knob of a call without a device file.
int faults_file_check(const char *call) {
    int fault = talv::state::faults_file_fault(call);
    if (fault < 0) return TALV_STAND_IN_ERRNO_ERROR();
    if (fault > 0) return TALV_STAND_IN_DEVICE_ERROR();
    return 0;
}

}  // namespace

extern "C" {

TSES_API int TALVSESExpanderEnum(PTLIBC_SZLIST *list) {
    if (list == nullptr) return TALV_STAND_IN_BAD_PARAM();
    if (faults_file_check(__func__) != 0) return -1;
    const unsigned long generation = memo_begin();
    Listing listing;
    if (listing.list_expanders() != 0) return TALV_STAND_IN_ERRNO_ERROR();
    // The generic devices' class links name the expander each one lies below: one listing for
    // all, and a walk of each expander's folder only where a link cannot be read.
    int answers = listing.count() > 0 ? listing.list_generic() : 0;
    if (answers < 0) return TALV_STAND_IN_ERRNO_ERROR();
    for (size_t i = 0; i < listing.count(); ++i) {
        const char *name = listing.name(i);
        if (!valid_expander_name(name)) continue;
        char node[NAME_MAX + 1];
        char where[PATH_MAX];
        int found =
            answers == 1 ? listing.node_of(i, node, sizeof node, where) : ses_node(name, node, sizeof node, where);
        if (found < 0) return TALV_STAND_IN_ERRNO_ERROR();
        if (found == 0) continue;
        if (TLIBCSzListPush(list, name) < 0) return -1;  // the list recorded its error
        memo_add(generation, name, where, node);
    }
    return 0;
}

TSES_API int TALVSESExpanderDevNodeGet(const char *name, char *buf, int size) {
    if (!valid_expander_name(name) || buf == nullptr || size < 1) return TALV_STAND_IN_BAD_PARAM();
    if (faults_file_check(__func__) != 0) return -1;
    // What the last listing found, when the node still lies there; else a walk.
    char node[NAME_MAX + 1];
    talv::sysfs::Path where;
    struct stat st {};
    int found = 0;
    if (memo_find(name, where, node, sizeof node) && talv::root::stat(where.c_str(), &st) == 0) {
        found = 1;
        if (strlen(node) >= static_cast<size_t>(size)) {
            found = -1;
            errno = ERANGE;
        } else {
            memcpy(buf, node, strlen(node) + 1);
        }
    } else {
        found = ses_node(name, buf, static_cast<size_t>(size));
    }
    if (found < 0 && errno == ERANGE) {
        TALV_SET_ERR(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (found < 0) return TALV_STAND_IN_ERRNO_ERROR();
    if (found == 0) return TALV_STAND_IN_DEVICE_ERROR();
    return 0;
}

TSES_API int TALVSESTempGet(const char *path, int *temperature) {
    // __func__ is the exported name and selects the fault, so renaming the function also renames
    // its knob. The same holds for the calls below.
    return read_int(path, __func__, "temperature", temperature);
}

TSES_API int TALVSESFanSpeedGet(const char *path, int *speeds, int count) {
    return read_array(path, __func__, "fan", "speed", speeds, count);
}

TSES_API int TALVSESFanSpeedRPMGet(const char *path, int *rpms, int count) {
    return read_array(path, __func__, "fan", "rpm", rpms, count);
}

TSES_API int TALVSESFanStatusGet(const char *path, int *status, int count) {
    return read_array(path, __func__, "fan", "status", status, count);
}

TSES_API int TALVSESRedundantPowerStatusGet(const char *path, int *status, int count) {
    return read_array(path, __func__, "power", "status", status, count);
}

TSES_API int TALVSESFanSpeedSet(const char *path, int fan, int level) {
    if (level < TALVSES_FAN_LEVEL_MIN || level > TALVSES_FAN_LEVEL_MAX) return TALV_STAND_IN_BAD_PARAM();
    if (fan < 1) return TALV_STAND_IN_BAD_PARAM();
    return update(path, __func__, [&](StateFile &f) {
        char key[32];
        snprintf(key, sizeof key, "fan.%d.level", fan);
        return check_fan(f, fan) != 0 ? -1 : set_int(f, key, level);
    });
}

TSES_API int TALVSESFanStop(const char *path, int fan) {
    if (fan < 1) return TALV_STAND_IN_BAD_PARAM();
    return update(path, __func__, [&](StateFile &f) {
        char key[32];
        snprintf(key, sizeof key, "fan.%d.stopped", fan);
        return check_fan(f, fan) != 0 ? -1 : set_int(f, key, 1);
    });
}

TSES_API int TALVSESBoardLocGet(const char *path, int *location) {
    return read_int(path, __func__, "board_location", location);
}

TSES_API int TALVSESButtonDetectGet(const char *path, int *state) { return read_int(path, __func__, "button", state); }

TSES_API int TALVSESCheckPartnerModuleGet(const char *path, int *state) {
    return read_int(path, __func__, "partner_module", state);
}

TSES_API int TALVSESHeartbeatGet(const char *path, int *beat) { return read_int(path, __func__, "heartbeat", beat); }

TSES_API int TALVSESHeartbeatTimerGet(const char *path, int *seconds) {
    return read_int(path, __func__, "heartbeat.timer", seconds);
}

TSES_API int TALVSESBuzzerMute(const char *path, int first, int second) {
    return update(path, __func__, [&](StateFile &f) {
        char value[32];
        // Both numbers share one value: first 1 and second 0 are stored as "1 0".
        snprintf(value, sizeof value, "%d %d", first, second);
        return set_text(f, "buzzer.mute", value);
    });
}

TSES_API int TALVSESDisplayDisable(const char *path) {
    return update(path, __func__, [](StateFile &f) { return set_text(f, "display", "off"); });
}

TSES_API int TALVSESFaultySet(const char *path, int faulty) {
    return update(path, __func__, [&](StateFile &f) { return set_int(f, "faulty", faulty); });
}

TSES_API int TALVSESHeartbeatSet(const char *path) {
    return update(path, __func__, [](StateFile &f) {
        int beat = 0;
        std::string_view text;
        if (f.get("heartbeat", &text) && !talv::state::parse_int(text, &beat)) return TALV_STAND_IN_DEVICE_ERROR();
        return set_int(f, "heartbeat", beat == INT_MAX ? 0 : beat + 1);
    });
}

TSES_API int TALVSESHeartbeatTimerSet(const char *path, int seconds) {
    if (seconds < 0) return TALV_STAND_IN_BAD_PARAM();
    return update(path, __func__, [&](StateFile &f) { return set_int(f, "heartbeat.timer", seconds); });
}

TSES_API int TALVSESPowerOffRequest(const char *path) {
    return update(path, __func__, [](StateFile &f) { return set_int(f, "power_off", 1); });
}

TSES_API int TALVSESIDSet(const char *path, const char *idText) {
    if (idText == nullptr) return TALV_STAND_IN_BAD_PARAM();
    std::string_view id(idText, strnlen(idText, 12));
    if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string_view::npos) {
        return TALV_STAND_IN_BAD_PARAM();
    }
    return update(path, __func__, [&](StateFile &f) { return set_text(f, "id", id); });
}

TSES_API int TALVSESSendStrInDiag(const char *path, char *buf, int len, int *flag) {
    if (buf == nullptr || len < 1 || flag == nullptr) return TALV_STAND_IN_BAD_PARAM();
    StateFile f;
    if (begin(f, path, __func__, false) != 0) return -1;
    std::string_view text;
    if (!f.get("eeprom", &text)) text = {};
    size_t n = text.size() < static_cast<size_t>(len) ? text.size() : static_cast<size_t>(len) - 1;
    talv::state::copy_view(buf, text.substr(0, n));
    buf[n] = '\0';
    return 0;
}

TSES_API int TALVSESSendStrOutDiag(const char *path, const char *str, int len) {
    if (str == nullptr || len < 0) return TALV_STAND_IN_BAD_PARAM();
    std::string_view text(str, strnlen(str, static_cast<size_t>(len)));
    if (!printable(text)) return TALV_STAND_IN_BAD_PARAM();
    return update(path, __func__, [&](StateFile &f) { return set_text(f, "eeprom", text); });
}

TSES_API int TALVSESFirmwareUpdate(const char *path, const char *file, int kind) {
    if (file == nullptr || file[0] == '\0' || (kind != 0 && kind != 1)) return TALV_STAND_IN_BAD_PARAM();
    std::string_view name(file, strnlen(file, PATH_MAX));
    if (name.size() >= PATH_MAX || !printable(name)) return TALV_STAND_IN_BAD_PARAM();
    // The image's size is checked before the state file is locked: an empty one is no image, and
    // one larger than an expander takes is not read at all.
    struct stat image {};
    if (::stat(file, &image) == 0 && S_ISREG(image.st_mode) &&
        (image.st_size == 0 || image.st_size > TALVSES_IMAGE_SIZE_MAX)) {
        return TALV_STAND_IN_BAD_PARAM();
    }
    return update(path, __func__, [&](StateFile &f) {
        int count = 0;
        std::string_view text;
        if (f.get("firmware.count", &text) && (!talv::state::parse_int(text, &count) || count < 0)) {
            return TALV_STAND_IN_DEVICE_ERROR();
        }
        if (count == INT_MAX) return TALV_STAND_IN_DEVICE_ERROR();
        unsigned long long size = 0;
        std::uint32_t crc = 0;
        if (read_image(file, &size, &crc) != 0) return TALV_STAND_IN_ERRNO_ERROR();
        char key[32];
        char value[PATH_MAX + 64];
        snprintf(key, sizeof key, "firmware.%d", count + 1);
        snprintf(value, sizeof value, "%d %llu %08x %s", kind, size, static_cast<unsigned>(crc), file);
        if (set_text(f, key, value) != 0) return -1;
        return set_int(f, "firmware.count", count + 1);
    });
}

TSES_API int TALVSESDiskLedSet(const char *path, int element, int status) {
    if (element < 1 || status < 0 || status > 3) return TALV_STAND_IN_BAD_PARAM();
    int rc = update(path, __func__, [&](StateFile &f) {
        char key[32];
        snprintf(key, sizeof key, "led.%d", element);
        return set_int(f, key, status);
    });
    if (rc != 0) return rc;
    namespace ec = talv::enclosure_class;
    const ElementAttr attrs[] = {{"fault", ec::bool_text(ec::fault_of_led(status))},
                                 {"locate", ec::bool_text(ec::locate_of_led(status))}};
    return show_element(path, element, attrs, 2);
}

TSES_API int TALVSESDiskPowerSet(const char *path, int element, int status) {
    if (element < 1 || (status != 0 && status != 1)) return TALV_STAND_IN_BAD_PARAM();
    int result = 0;
    int rc = update(path, __func__, [&](StateFile &f) {
        std::string_view text;
        if (f.get("disk_power.result", &text) &&
            (!talv::state::parse_int(text, &result) || (result != 0 && result != 1))) {
            return TALV_STAND_IN_DEVICE_ERROR();
        }
        char key[32];
        snprintf(key, sizeof key, "disk_power.%d", element);
        return set_int(f, key, status);
    });
    if (rc != 0) return -1;
    const ElementAttr attrs[] = {{"power_status", talv::enclosure_class::power_text(status)}};
    return show_element(path, element, attrs, 1) != 0 ? -1 : result;
}

}  // extern "C"
