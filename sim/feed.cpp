// The virtual appliance's hot-plug events and the changes that make them: rebuilds, cables
// unplugged and plugged back, disks pulled and inserted, enclosure-services state knobs.
#include "feed.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "internal.h"
#include "talvsim.h"

namespace talvsim {

namespace {

// Each of these is appended to a canonical root, which has no trailing slash, so each carries its
// own leading slash.
const char *const kFeedDir = "/run/talvsim";
const char *const kFeed = "/run/talvsim/uevents";
const char *const kTopology = "/.talvsim.topology";
const char *const kUnplugged = "/.talvsim.unplugged";
const char *const kPulled = "/.talvsim.pulled";
const char *const kKernel = "/.talvsim.kernel";

[[noreturn]] void refuse(const std::string &what, const std::string &why) { throw Error(what + ": " + why); }

// Resolves links and relative parts first, because devpath_of compares path prefixes as plain
// text. The host's own "/" is refused even if it holds a marker, so no caller can write to the
// host's /run or /dev through an empty prefix.
std::string canonical_build(const std::string &root) {
    char real[PATH_MAX];
    if (::realpath(root.c_str(), real) == nullptr) refuse(root, "not a built appliance");
    std::string canon = real;
    struct stat st;
    if (canon == "/" || lstat((canon + "/.talvsim").c_str(), &st) != 0) refuse(root, "not a built appliance");
    return canon;
}

// A directory that cannot be opened gives an empty list, not an error; sorting makes the result
// independent of readdir's order.
std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The devpath (kernel form, without /sys) of a class entry, "" when it leads nowhere inside.
std::string devpath_of(const std::string &canon, const std::string &link) {
    char real[PATH_MAX];
    if (::realpath(link.c_str(), real) == nullptr) return {};
    const std::string sys = canon + "/sys";
    std::string r = real;
    // The slash is part of the comparison, so a sibling such as ROOT/sysfoo is not taken for
    // ROOT/sys. With root /t/a, a link ending at /t/a/sys/devices/x yields "/devices/x".
    if (r.compare(0, sys.size() + 1, sys + "/") != 0) return {};
    return r.substr(sys.size());
}

// The SAS address of the deepest expander or end device on a devpath: what tells one device at a
// place from another put there.
std::string identity_of(const std::string &canon, const std::string &dp) {
    // Climbs from the last path component towards the root. For
    // "/devices/expander-6:0/end_device-6:0:1/x" it skips "x" and tries the end device before the
    // expander. A missing or empty address file does not end the climb; the next device above is
    // tried.
    std::string prefix = dp;
    while (!prefix.empty()) {
        const size_t slash = prefix.rfind('/');
        const std::string name = prefix.substr(slash + 1);
        if (name.rfind("expander-", 0) == 0 || name.rfind("end_device-", 0) == 0) {
            std::ifstream in(canon + "/sys" + prefix + "/sas_device/" + name + "/sas_address");
            std::string line;
            if (std::getline(in, line)) return line;
        }
        // A path without a slash has just been tested whole; erasing at npos would throw.
        if (slash == std::string::npos) break;
        prefix.erase(slash);
    }
    return {};
}

std::string read_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text goes to a neighbouring ".new" file that is renamed over the target, so a reader finds
// either the old content or the new. The inner scope closes the stream, and so flushes it, before
// the rename.
void write_text(const std::string &path, const std::string &text) {
    const std::string tmp = path + ".new";
    {
        std::ofstream o(tmp, std::ios::trunc);
        o << text;
        if (!o) refuse(path, "cannot write");
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) refuse(path, std::string("cannot write: ") + strerror(errno));
}

// A missing file reads as no lines, which is how the callers see an appliance with nothing
// unplugged, nothing pulled or no kernel override. Blank lines are dropped.
std::vector<std::string> lines_of(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

// The last SEQNUM of the feed (0 for none).
unsigned long long last_seqnum(const std::string &feed) {
    std::ifstream in(feed);
    std::string line;
    unsigned long long last = 0;
    while (std::getline(in, line)) {
        // Later records overwrite earlier ones, so the result is the number nearest the end of the
        // feed, not the largest.
        if (line.rfind("SEQNUM=", 0) == 0) last = strtoull(line.c_str() + 7, nullptr, 10);
    }
    return last;
}

// A cable line of the unplugged list: "FROM\tTO".
std::string cable_key(const std::string &from, const std::string &to) { return from + "\t" + to; }

// Disks keep their names across a re-render, as the kernel keeps the names of disks that stay:
// every disk without a number of its own gets the one the whole topology (every cable plugged)
// gives it, so a cable unplugged does not renumber the disks behind the others.
void pin_disk_ids(Topology &t) {
    // This render happens in memory and its tree is discarded; only the names collected in full
    // matter. It has to see all cables, so rerender calls this function before it filters them.
    detail::Layout layout = detail::lay_out(t);
    detail::Tree tree;
    BuildResult full;
    detail::render(layout, tree, full);
    // Prefers the holder's name over the first plain disk name listed for the label. "sas12" gives
    // 12; a label with no name, or a name of another form, gives 0, which leaves the disk's id
    // unset.
    auto number_of = [&full](const std::string &label) {
        auto h = full.holders.find(label);
        std::string name = h != full.holders.end() ? h->second : "";
        if (name.empty()) {
            auto d = full.disks.find(label);
            if (d != full.disks.end() && !d->second.empty()) name = d->second.front();
        }
        return name.rfind("sas", 0) == 0 ? atoi(name.c_str() + 3) : 0;
    };
    for (Enclosure &e : t.enclosures) {
        for (Disk &d : e.disks) {
            // An id of 0 means no number of its own, so numbers set in the topology are kept. The
            // label has to be spelled as render spells its keys, for instance "encA slot 3", or
            // the lookup finds nothing.
            if (d.id == 0) d.id = number_of(e.name + " slot " + std::to_string(d.slot));
        }
        for (Disk &d : e.caches) {
            if (d.id == 0) d.id = number_of(e.name + " cache " + std::to_string(d.slot));
        }
    }
    for (Host &h : t.hosts) {
        for (Disk &d : h.disks) {
            if (d.id == 0) d.id = number_of(h.name + " phy " + std::to_string(d.slot));
        }
    }
}

}  // namespace

DeviceSet scan_devices(const std::string &root) {
    const std::string canon = canonical_build(root);
    DeviceSet out;
    // One row per directory to scan; named tells whether the entry's own name becomes the event's
    // DEVNAME.
    struct Class {
        const char *dir;
        const char *subsystem;
        const char *devtype;
        bool named;
    };
    const Class classes[] = {{"/sys/class/sas_expander", "sas_expander", "", false},
                             {"/sys/class/sas_end_device", "sas_end_device", "", false},
                             {"/sys/class/scsi_generic", "scsi_generic", "", true},
                             {"/sys/block", "block", "disk", true}};
    for (const Class &c : classes) {
        for (const std::string &e : entries_of(canon + c.dir)) {
            std::string dp = devpath_of(canon, canon + c.dir + "/" + e);
            if (dp.empty()) continue;
            // The action stays empty here and is filled in by device_changes. The resolved path is
            // the key, so two scans can be compared entry by entry.
            out[dp] = Uevent{"", dp, c.subsystem, c.devtype, c.named ? e : "", identity_of(canon, dp)};
        }
    }
    // SCSI devices of disks and enclosure-services targets, as the bus lists them.
    for (const std::string &e : entries_of(canon + "/sys/bus/scsi/devices")) {
        std::string dp = devpath_of(canon, canon + "/sys/bus/scsi/devices/" + e);
        // Keeps names such as "6:0:1:0". "host6" has no colon, but "target6:0:1" has, so the
        // prefix needs its own test.
        if (dp.empty() || e.find(':') == std::string::npos || e.rfind("host", 0) == 0 || e.rfind("target", 0) == 0)
            continue;
        out[dp] = Uevent{"", dp, "scsi", "scsi_device", "", identity_of(canon, dp)};
    }
    return out;
}

std::vector<Uevent> device_changes(const DeviceSet &before, const DeviceSet &after) {
    std::vector<Uevent> gone, came;
    // Only identity and devname are compared. When either differs at a path found in both sets,
    // both loops below pick it up, giving a remove for the old device and an add for the new one.
    auto same = [](const DeviceSet &set, const std::string &dp, const Uevent &ev) {
        auto it = set.find(dp);
        return it != set.end() && it->second.identity == ev.identity && it->second.devname == ev.devname;
    };
    for (const auto &[dp, ev] : before) {
        if (!same(after, dp, ev)) {
            gone.push_back(ev);
            gone.back().action = "remove";
        }
    }
    for (const auto &[dp, ev] : after) {
        if (!same(before, dp, ev)) {
            came.push_back(ev);
            came.back().action = "add";
        }
    }
    auto depth = [](const Uevent &e) { return std::count(e.devpath.begin(), e.devpath.end(), '/'); };
    // Depth is the number of slashes: "/devices/a/b" has 3 and is removed before "/devices/a" with
    // 2. The stable sort keeps devices of equal depth in the path order of the map.
    std::stable_sort(gone.begin(), gone.end(), [&](const Uevent &a, const Uevent &b) { return depth(a) > depth(b); });
    std::stable_sort(came.begin(), came.end(), [&](const Uevent &a, const Uevent &b) { return depth(a) < depth(b); });
    // With every removal ahead of every addition, a device swapped at one path is gone before its
    // successor is announced.
    gone.insert(gone.end(), came.begin(), came.end());
    return gone;
}

void feed_uevents(const std::string &root, const std::vector<Uevent> &events) {
    // With no events the feed is not even created, and the root is not checked.
    if (events.empty()) return;
    const std::string canon = canonical_build(root);
    const std::string dir = canon + kFeedDir;
    if (::mkdir((canon + "/run").c_str(), 0755) != 0 && errno != EEXIST) refuse(dir, strerror(errno));
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) refuse(dir, strerror(errno));
    const std::string feed = canon + kFeed;
    // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail
    // if the feed itself is a symbolic link.
    int fd = ::open(feed.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) refuse(feed, std::string("cannot open: ") + strerror(errno));
    // Writers of one appliance take turns, so that numbers stay in order.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Has to be read while the lock is held; otherwise two writers could start from the same
    // number. After a last number of 41, two events get 42 and 43; an empty feed starts at 1.
    unsigned long long seq = last_seqnum(feed);
    std::string failure;
    for (const Uevent &e : events) {
        std::string rec = "ACTION=" + e.action + "\nDEVPATH=" + e.devpath + "\nSUBSYSTEM=" + e.subsystem + "\n";
        if (!e.devtype.empty()) rec += "DEVTYPE=" + e.devtype + "\n";
        if (!e.devname.empty()) rec += "DEVNAME=" + e.devname + "\n";
        rec += "SEQNUM=" + std::to_string(++seq) + "\n\n";
        size_t done = 0;
        // Normally one pass; after a short write the loop carries on from the first unwritten
        // byte, and an interrupted call is repeated.
        while (done < rec.size()) {
            ssize_t n = ::write(fd, rec.data() + done, rec.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The reason is saved rather than thrown here, so that the descriptor is closed,
                // which also drops the lock, before refuse throws. Records already written stay in
                // the feed.
                failure = strerror(errno);
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (!failure.empty()) break;
    }
    ::close(fd);
    if (!failure.empty()) refuse(feed, "cannot write: " + failure);
}

size_t with_uevents(const std::string &root, const std::function<void()> &change) {
    // The events come from comparing two scans, so the change need not report what it did. If it
    // throws, nothing is fed.
    const DeviceSet before = scan_devices(root);
    change();
    const std::vector<Uevent> events = device_changes(before, scan_devices(root));
    feed_uevents(root, events);
    return events.size();
}

void remember_topology(const std::string &root, const std::string &json_text, const std::string &kernel) {
    const std::string canon = canonical_build(root);
    write_text(canon + kTopology, json_text);
    // Without an override an earlier kernel file is removed, or the next rerender would still
    // apply it. The unplugged and pulled lists go too, since they describe the previous topology.
    if (kernel.empty()) {
        ::unlink((canon + kKernel).c_str());
    } else {
        write_text(canon + kKernel, kernel + "\n");
    }
    ::unlink((canon + kUnplugged).c_str());
    ::unlink((canon + kPulled).c_str());
}

void remember_pulled(const std::string &root, const std::vector<std::string> &names) {
    const std::string canon = canonical_build(root);
    std::vector<std::string> lines = lines_of(canon + kPulled);
    std::string line;
    // One call makes one line, all names separated by spaces: "sas3" and "sas17" become "sas3
    // sas17". That grouping lets insert_disk find the entry by any of its names. An empty list
    // adds no line.
    for (const std::string &n : names) line += (line.empty() ? "" : " ") + n;
    if (!line.empty()) lines.push_back(line);
    write_text(canon + kPulled, joined(lines));
}

size_t rerender(const std::string &root) {
    const std::string canon = canonical_build(root);
    const std::string text = read_text(canon + kTopology);
    if (text.empty()) refuse(root, "keeps no topology (built before topologies were kept; build it again)");
    Topology t = load_topology(text);
    pin_disk_ids(t);
    std::set<std::string> unplugged;
    for (const std::string &l : lines_of(canon + kUnplugged)) unplugged.insert(l);
    std::vector<Cable> cables;
    for (const Cable &c : t.cables) {
        if (unplugged.count(cable_key(c.from, c.to)) == 0) cables.push_back(c);
    }
    t.cables = cables;
    // Read before the rebuild starts, so the loop in the lambda works from a fixed list whatever
    // happens to the file meanwhile.
    const std::vector<std::string> pulled = lines_of(canon + kPulled);
    // The pulls run inside the change, before the second scan. A disk that was out and stays out
    // is therefore absent from both scans and causes no events.
    return with_uevents(canon, [&] {
        BuildOptions options;
        options.force = true;
        const std::vector<std::string> kernel = lines_of(canon + kKernel);
        // Only the first line counts. Adding 1 skips the leading slash, so the name passed along
        // is ".talvsim.kernel".
        if (!kernel.empty()) options.kernel = kernel_of(kernel[0], kKernel + 1);
        build(t, canon, options);
        // Disks still out stay out; a disk the new cabling no longer shows has nothing to pull.
        for (const std::string &line : pulled) {
            // One name is enough to pull the disk again; for a line without a space, find returns
            // npos and the whole line is taken.
            const std::string first = line.substr(0, line.find(' '));
            struct stat st;
            if (lstat((canon + "/sys/block/" + first).c_str(), &st) == 0) pull_disk(canon, first);
        }
    });
}

size_t insert_disk(const std::string &root, const std::string &device) {
    const std::string canon = canonical_build(root);
    const std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::vector<std::string> kept;
    bool found = false;
    for (const std::string &line : lines_of(canon + kPulled)) {
        std::istringstream words(line);
        std::string w;
        bool mine = false;
        while (words >> w) mine = mine || w == name;
        // Words are compared whole, so "sas1" does not match "sas12". A match drops the entire
        // line, and with it the disk's other names.
        if (mine) {
            found = true;
        } else {
            kept.push_back(line);
        }
    }
    if (!found) refuse(device, "was not pulled");
    // The shortened list must be on disk before rerender, which reads it back to decide what to
    // pull again.
    write_text(canon + kPulled, joined(kept));
    return rerender(canon);
}

size_t set_cable(const std::string &root, const std::string &from, const std::string &to, bool plugged) {
    const std::string canon = canonical_build(root);
    const std::string text = read_text(canon + kTopology);
    if (text.empty()) refuse(root, "keeps no topology (build it again)");
    const Topology t = load_topology(text);
    std::string key;
    for (const Cable &c : t.cables) {
        // The key keeps the topology's own order even when the caller swaps the ends: for a cable
        // from A to B, asking for B and A still gives "A\tB". rerender builds its keys the same
        // way, so the entries match.
        if ((c.from == from && c.to == to) || (c.from == to && c.to == from)) key = cable_key(c.from, c.to);
    }
    if (key.empty()) refuse(from + " -- " + to, "no such cable in the appliance's topology");
    std::vector<std::string> lines;
    // The cable's entry is dropped first and added again only for unplugging, so unplugging twice
    // leaves one line and plugging in a connected cable changes nothing in the list.
    for (const std::string &l : lines_of(canon + kUnplugged)) {
        if (l != key) lines.push_back(l);
    }
    if (!plugged) lines.push_back(key);
    write_text(canon + kUnplugged, joined(lines));
    return rerender(canon);
}

void set_state(const std::string &root, const std::string &node, const std::map<std::string, std::string> &values) {
    const std::string canon = canonical_build(root);
    // "sg3" passes; "sg" alone is too short, and "sg3/x" fails on the slash, so the name cannot
    // lead out of ROOT/dev.
    if (node.rfind("sg", 0) != 0 || node.size() < 3 || node.find_first_not_of("0123456789", 2) != std::string::npos)
        refuse(node, "not an enclosure-services device (sgN)");
    for (const auto &[k, v] : values) {
        // A newline would split one knob into two lines, and a key holding "=" would be cut short
        // when read back. A value may contain "=", because lines are split at the first one.
        if (k.empty() || k.find_first_of("=\n") != std::string::npos || v.find('\n') != std::string::npos)
            refuse(k, "not a KEY=VALUE knob");
    }
    const std::string path = canon + "/dev/" + node;
    // Without O_CREAT, a device that does not exist is an error. The lock taken next covers
    // reading, editing and writing, so that two callers using it do not lose each other's knobs.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) refuse(node, std::string("no such device: ") + strerror(errno));
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    std::istringstream in(text);
    std::string line, out;
    std::set<std::string> done;
    while (std::getline(in, line)) {
        const std::string key = line.substr(0, line.find('='));
        auto it = values.find(key);
        // The first line with a requested key is rewritten where it stands, keeping the file's
        // order; keys not met are appended afterwards in sorted order. Setting b=2 in "a=1, b=1,
        // c=1" changes only the middle line.
        if (it != values.end() && done.insert(key).second) line = key + "=" + it->second;
        out += line + "\n";
    }
    for (const auto &[k, v] : values) {
        if (done.count(k) == 0) out += k + "=" + v + "\n";
    }
    // Truncating first leaves no tail of a longer old text, and pwrite at 0 is needed because
    // reading moved the file offset to the end.
    bool ok = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size());
    ::close(fd);
    if (!ok) refuse(path, "cannot write");
    // The device's own folder, as the class lists it.
    const std::string dp = devpath_of(canon, canon + "/sys/class/scsi_generic/" + node);
    // The event is fed directly, since a knob alters neither the identity nor the name that
    // device_changes compares. A device with no class entry keeps its new values but gets no
    // event.
    if (!dp.empty()) feed_uevents(canon, {Uevent{"change", dp, "scsi_generic", "", node, ""}});
}

}  // namespace talvsim
