// Writing a laid-out appliance under its root folder, rebuilding one, and restarting one.
#include "internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace talvsim {

namespace {

using detail::Entry;
using detail::Tree;

// Turns a topology into a tree of entries in memory, then writes that tree below a canonical root
// folder. A build resolves the root, lays out and checks everything, removes the old hardware, and
// only then writes through Writer, which remembers the folders it has already checked. The marker
// file named here goes in last and is what lets a later restart accept the root. Refusals and
// failed writes are thrown as Error with the path in front.
const char *const kMarker = "/.talvsim";
// What a rebuild replaces: the hardware and the appliance's settings.
const char *const kHardware[] = {"/sys", "/dev", "/proc", "/etc.defaults", "/etc/talvinfo.conf", "/usr/talv"};
// These survive a rebuild unless the clean option is set.
const char *const kState[] = {"/run/talvsas", "/var/lib/talvsas"};

[[noreturn]] void refuse(const std::string &root, const std::string &why) { throw Error(root + ": " + why); }

std::string errno_text() { return strerror(errno); }

// The canonical form of `root`; the part that does not exist yet is appended as given (it may
// not hold "." or "..").
std::string canonical_root(const std::string &root) {
    if (root.empty()) throw Error("ROOT: an empty root is refused");
    // c_str() ends at the first NUL, so system calls would act on a shorter path than the one
    // given.
    if (root.find('\0') != std::string::npos) throw Error("ROOT: NUL in path");
    std::string path = root;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) refuse(root, "cannot read the current folder");
        path = std::string(cwd) + "/" + path;
    }
    // Moves missing names from the end of existing to rest until realpath succeeds. With only /srv
    // present, /srv/a/b goes to /srv/a with rest b, then to /srv with rest a/b, and comes out as
    // /srv/a/b.
    std::string existing = path, rest;
    while (true) {
        char real[PATH_MAX];
        if (::realpath(existing.c_str(), real) != nullptr) {
            std::string out = real;
            if (!rest.empty()) {
                for (size_t pos = 0; pos <= rest.size();) {
                    size_t next = rest.find('/', pos);
                    std::string part = rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
                    // realpath has not seen these names, so a .. here would stay in the result and
                    // break the later comparisons of paths as text.
                    if (part == "." || part == "..") refuse(root, "a new root may not hold . or ..");
                    if (!part.empty()) out += (out == "/" ? "" : "/") + part;
                    if (next == std::string::npos) break;
                    pos = next + 1;
                }
            }
            // Below / the hardware folders would be the machine's own /dev and /sys, which a build
            // removes.
            if (out == "/") refuse(root, "the root folder / is refused");
            return out;
        }
        // Only a missing name may be moved to rest; a denied folder or a link loop is an error,
        // not a path still to be created.
        if (errno != ENOENT) refuse(root, errno_text());
        size_t slash = existing.find_last_of('/');
        // A trailing slash would give an empty last name: /srv/new/ becomes /srv/new first, so
        // that the name split off is new.
        while (slash != std::string::npos && slash + 1 == existing.size()) {
            existing.pop_back();
            slash = existing.find_last_of('/');
        }
        if (slash == std::string::npos) refuse(root, "cannot resolve");
        rest = existing.substr(slash + 1) + (rest.empty() ? "" : "/" + rest);
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
}

// A missing folder counts as empty with exists set to false, so a build may create it. Failing to
// open it for another reason throws.
bool is_empty_dir(const std::string &path, bool *exists) {
    DIR *d = opendir(path.c_str());
    if (d == nullptr) {
        *exists = errno != ENOENT;
        if (*exists) refuse(path, "not a folder");
        return true;
    }
    *exists = true;
    bool empty = true;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

// lstat does not follow links, so a link at the marker's place does not count as a build.
bool is_previous_build(const std::string &root) {
    struct stat st;
    return lstat((root + kMarker).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes the entry `name` of the folder `dir` (a whole folder tree below it too).
void remove_at(int dir, const std::string &name, const std::string &host) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir, name.c_str(), 0) != 0) refuse(host, "cannot remove: " + errno_text());
        return;
    }
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) refuse(host, "cannot remove: " + errno_text());
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        refuse(host, "cannot remove: " + errno_text());
    }
    std::vector<std::string> names;
    while (struct dirent *ent = readdir(d)) {
        if (strcmp(ent->d_name, ".") != 0 && strcmp(ent->d_name, "..") != 0) names.push_back(ent->d_name);
    }
    try {
        for (const std::string &n : names) remove_at(dirfd(d), n, host + "/" + n);
    } catch (...) {
        closedir(d);
        throw;
    }
    closedir(d);
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) refuse(host, "cannot remove: " + errno_text());
}

// Removes a host path and, for a folder, everything below it; each folder is read and emptied
// through its descriptor, so a tree deeper than PATH_MAX is removed as well.
void remove_tree(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        if (errno == ENOENT) return;
        refuse(path, "cannot remove: " + errno_text());
    }
    try {
        remove_at(dir, path.substr(slash + 1), path);
    } catch (...) {
        ::close(dir);
        throw;
    }
    ::close(dir);
}

// Removes root + kpath when the folder holding it lies inside the root.
void remove_inside(const std::string &root, const std::string &kpath) {
    std::string host = root + kpath;
    std::string parent = host.substr(0, host.rfind('/'));
    char real[PATH_MAX];
    if (::realpath(parent.c_str(), real) == nullptr) return;  // nothing there to remove
    std::string r = real;
    // The added slash matters: for root /srv/a, the folder /srv/ab shares the first six characters
    // but is still refused.
    if (r != root && r.compare(0, root.size() + 1, root + "/") != 0) refuse(parent, "leads outside the root");
    remove_tree(host);
}

// Removes what the folder holds but keeps the folder. The names are collected first, so that
// nothing is deleted while readdir is still going through it.
void empty_dir(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string &n : names) remove_tree(path + "/" + n);
}

// Writes the tree under `root`. Every folder is reached from the root's descriptor one component
// at a time with openat(O_NOFOLLOW): nothing written can land outside the root through a link,
// and the cost of an entry does not grow with its depth (a deep chain's paths are thousands of
// characters long; each entry is made relative to its open parent folder). The tree comes in name
// order, so the open folders form one path from the root that moves on as the entries do.
class Writer {
public:
    explicit Writer(std::string root) : root_(std::move(root)) {
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) refuse(root_, "cannot open: " + errno_text());
        open_.push_back(Open{"", fd});
    }
    ~Writer() {
        for (const Open &o : open_) ::close(o.fd);
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void mkdirs(const std::string &kpath) { folder(kpath); }

    void put(const std::string &kpath, const Entry &e) {
        size_t slash = kpath.rfind('/');
        int dir = folder(kpath.substr(0, slash));
        std::string name = kpath.substr(slash + 1);
        std::string host = root_ + kpath;
        switch (e.kind) {
        case Entry::Dir:
            folder(kpath);
            break;
        case Entry::File: {
            struct stat st;
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
                remove_at(dir, name, host);
            int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, e.mode);
            if (fd < 0) refuse(host, "cannot write: " + errno_text());
            const char *p = e.data.data();
            size_t left = e.data.size();
            while (left > 0) {
                ssize_t n = ::write(fd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ::close(fd);
                    refuse(host, "cannot write: " + errno_text());
                }
                p += n;
                left -= static_cast<size_t>(n);
            }
            if (fchmod(fd, e.mode) != 0 || ::close(fd) != 0) refuse(host, "cannot write: " + errno_text());
            break;
        }
        case Entry::Link:
            remove_at(dir, name, host);
            if (::symlinkat(e.data.c_str(), dir, name.c_str()) != 0) refuse(host, "cannot link: " + errno_text());
            break;
        }
    }

private:
    struct Open {
        std::string kpath;  // "" for the root, else "/sys/devices/..."
        int fd;
    };
    std::string root_;
    std::vector<Open> open_;  // the root, then each folder of one path below it

    // The descriptor of the folder `kpath` (kernel form), made where missing. A component that is
    // a link or not a folder is refused.
    int folder(const std::string &kpath) {
        auto within = [&](const std::string &top) {
            return top.empty() || kpath == top || kpath.compare(0, top.size() + 1, top + "/") == 0;
        };
        while (!within(open_.back().kpath)) {
            ::close(open_.back().fd);
            open_.pop_back();
        }
        size_t pos = open_.back().kpath.size();
        while (pos < kpath.size()) {
            size_t start = pos + 1;
            size_t next = kpath.find('/', start);
            if (next == std::string::npos) next = kpath.size();
            std::string part = kpath.substr(start, next - start);
            std::string sub = kpath.substr(0, next);
            pos = next;
            if (part.empty()) continue;
            int parent = open_.back().fd;
            int fd = ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                if (::mkdirat(parent, part.c_str(), 0755) != 0 && errno != EEXIST)
                    refuse(root_ + sub, "cannot create: " + errno_text());
                fd = ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                struct stat st;
                if (errno == ELOOP ||
                    (::fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
                    refuse(root_ + sub, "is a link; a build writes only into real folders inside the root");
                if (errno == ENOTDIR) refuse(root_ + sub, "exists and is not a folder");
                refuse(root_ + sub, "cannot open: " + errno_text());
            }
            open_.push_back(Open{sub, fd});
        }
        return open_.back().fd;
    }
};

// A tree the kernel's own layout could show: every path below /sys and every link target shorter
// than PATH_MAX. A chain deep enough to pass that is refused, naming the longest path and link,
// as the kernel could not show it either (its relative class links are resolved within PATH_MAX,
// and readers of sysfs pass absolute paths of at most PATH_MAX - 1 characters).
void check_depth(const Tree &tree) {
    std::string longest_path, longest_link;
    size_t link_len = 0;
    for (const auto &[kpath, entry] : tree.entries()) {
        if (kpath.size() > longest_path.size()) longest_path = kpath;
        if (entry.kind == Entry::Link && entry.data.size() > link_len) {
            link_len = entry.data.size();
            longest_link = kpath;
        }
    }
    if (longest_path.size() >= PATH_MAX)
        throw Error(longest_path.substr(0, 64) + "...: " + std::to_string(longest_path.size()) +
                    " characters; the chain is too deep for the kernel's sysfs layout (paths below PATH_MAX, " +
                    std::to_string(PATH_MAX) + ")");
    if (link_len >= PATH_MAX)
        throw Error(longest_link.substr(0, 64) + "...: a link of " + std::to_string(link_len) +
                    " characters; the chain is too deep for the kernel's sysfs layout (links below PATH_MAX, " +
                    std::to_string(PATH_MAX) + ")");
}

// Matches the folder itself and what lies below it: /sys covers /sys/class but not /system.
bool under(const std::string &kpath, const std::string &folder) {
    return kpath == folder || kpath.compare(0, folder.size() + 1, folder + "/") == 0;
}

// Every folder a build writes into that survives the removal of the old hardware must already be
// a real folder of the root (or not exist yet). Checked before anything is removed or written, so
// a refused root is left exactly as it was.
void check_folders(const std::string &root, const Tree &tree) {
    std::set<std::string> folders;
    auto add_parents = [&folders](const std::string &kpath) {
        // Adds the folders above a path but not the path itself: /a/b/c adds /a and /a/b.
        for (size_t slash = kpath.find('/', 1); slash != std::string::npos; slash = kpath.find('/', slash + 1)) {
            folders.insert(kpath.substr(0, slash));
        }
    };
    for (const auto &[kpath, entry] : tree.entries()) {
        add_parents(kpath);
        if (entry.kind == Entry::Dir) folders.insert(kpath);
    }
    for (const char *s : kState) {
        add_parents(s);
        folders.insert(s);
    }
    // Only the parents, such as /etc and /usr, outlive the removal; the hardware paths themselves
    // are replaced.
    for (const char *h : kHardware) add_parents(h);
    for (const std::string &kpath : folders) {
        bool replaced = false;
        for (const char *h : kHardware) replaced = replaced || under(kpath, h);
        if (replaced) continue;
        struct stat st;
        std::string host = root + kpath;
        if (lstat(host.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            refuse(host, errno_text());
        }
        if (S_ISLNK(st.st_mode)) refuse(host, "is a link; a build writes only into real folders inside the root");
        if (!S_ISDIR(st.st_mode)) refuse(host, "exists and is not a folder");
    }
}

}  // namespace

BuildResult build(const Topology &topology, const std::string &root, const BuildOptions &options) {
    std::string canon = canonical_root(root);
    bool exists = false;
    bool empty = is_empty_dir(canon, &exists);
    if (!empty && !options.force) {
        refuse(root, is_previous_build(canon) ? "holds a previous build; --force rebuilds it"
                                              : "not empty; --force builds into it anyway");
    }

    // Everything is laid out and checked before the first write.
    detail::Layout layout = detail::lay_out(topology);
    if (options.kernel) layout.appliance.kernel = *options.kernel;
    Tree tree;
    BuildResult result;
    detail::render(layout, tree, result);
    detail::apply_file_overrides(topology, tree);
    check_depth(tree);
    if (exists) check_folders(canon, tree);

    if (!exists) {
        if (::mkdir(canon.c_str(), 0755) != 0 && errno != EEXIST) {
            // Parents may be missing: create them from the first existing folder down.
            std::string cur;
            for (size_t pos = 1; pos <= canon.size();) {
                size_t next = canon.find('/', pos);
                cur = canon.substr(0, next);
                if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) refuse(root, "cannot create: " + errno_text());
                if (next == std::string::npos) break;
                pos = next + 1;
            }
        }
    }
    Writer w(canon);
    for (const char *h : kHardware) remove_inside(canon, h);
    if (options.clean) {
        for (const char *s : kState) remove_inside(canon, s);
    }
    for (const char *s : kState) w.mkdirs(s);
    for (const auto &[path, entry] : tree.entries()) w.put(path, entry);
    w.put(kMarker, Entry{Entry::File, "talvsas-sim build\n", 0644});
    return result;
}

void check(const Topology &topology) {
    detail::Layout layout = detail::lay_out(topology);
    Tree tree;
    BuildResult result;
    detail::render(layout, tree, result);
    detail::apply_file_overrides(topology, tree);
    check_depth(tree);
}

// Empties the run folder, as a restart does with /run, and leaves /var/lib/talvsas and the
// hardware files alone.
void reboot(const std::string &root) {
    std::string canon = canonical_root(root);
    if (!is_previous_build(canon)) refuse(root, "not a built appliance");
    Writer w(canon);
    w.mkdirs("/run/talvsas");  // checks that the folder lies inside the root
    empty_dir(canon + "/run/talvsas");
}

}  // namespace talvsim
