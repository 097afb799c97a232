// Writing a laid-out appliance under its root folder, rebuilding one, and restarting one.
#include "internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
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

const char *const kMarker = "/.talvsim";
// What a rebuild replaces: the hardware and the appliance's settings.
const char *const kHardware[] = {"/sys", "/dev", "/proc", "/etc.defaults", "/etc/talvinfo.conf", "/usr/talv"};
const char *const kState[] = {"/run/talvsas", "/var/lib/talvsas"};

[[noreturn]] void refuse(const std::string &root, const std::string &why) { throw Error(root + ": " + why); }

std::string errno_text() { return strerror(errno); }

// The canonical form of `root`; the part that does not exist yet is appended as given (it may
// not hold "." or "..").
std::string canonical_root(const std::string &root) {
    if (root.empty()) throw Error("ROOT: an empty root is refused");
    if (root.find('\0') != std::string::npos) throw Error("ROOT: NUL in path");
    std::string path = root;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) refuse(root, "cannot read the current folder");
        path = std::string(cwd) + "/" + path;
    }
    std::string existing = path, rest;
    while (true) {
        char real[PATH_MAX];
        if (::realpath(existing.c_str(), real) != nullptr) {
            std::string out = real;
            if (!rest.empty()) {
                for (size_t pos = 0; pos <= rest.size();) {
                    size_t next = rest.find('/', pos);
                    std::string part = rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
                    if (part == "." || part == "..") refuse(root, "a new root may not hold . or ..");
                    if (!part.empty()) out += (out == "/" ? "" : "/") + part;
                    if (next == std::string::npos) break;
                    pos = next + 1;
                }
            }
            if (out == "/") refuse(root, "the root folder / is refused");
            return out;
        }
        if (errno != ENOENT) refuse(root, errno_text());
        size_t slash = existing.find_last_of('/');
        while (slash != std::string::npos && slash + 1 == existing.size()) {
            existing.pop_back();
            slash = existing.find_last_of('/');
        }
        if (slash == std::string::npos) refuse(root, "cannot resolve");
        rest = existing.substr(slash + 1) + (rest.empty() ? "" : "/" + rest);
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
}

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

bool is_previous_build(const std::string &root) {
    struct stat st;
    return lstat((root + kMarker).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int remove_entry(const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }

void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) refuse(path, "cannot remove: " + errno_text());
        return;
    }
    if (nftw(path.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS) != 0) refuse(path, "cannot remove: " + errno_text());
}

// Removes root + kpath when the folder holding it lies inside the root.
void remove_inside(const std::string &root, const std::string &kpath) {
    std::string host = root + kpath;
    std::string parent = host.substr(0, host.rfind('/'));
    char real[PATH_MAX];
    if (::realpath(parent.c_str(), real) == nullptr) return;  // nothing there to remove
    std::string r = real;
    if (r != root && r.compare(0, root.size() + 1, root + "/") != 0) refuse(parent, "leads outside the root");
    remove_tree(host);
}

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

// Writes the tree under `root`, checking that every folder written into lies inside it.
class Writer {
public:
    explicit Writer(std::string root) : root_(std::move(root)) { safe_.insert(root_); }

    void mkdirs(const std::string &kpath) {
        std::string cur = root_;
        size_t pos = 1;
        while (pos <= kpath.size()) {
            size_t next = kpath.find('/', pos);
            std::string part = kpath.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            if (!part.empty()) {
                std::string parent = cur;
                cur += "/" + part;
                make_dir(parent, cur);
            }
            if (next == std::string::npos) break;
            pos = next + 1;
        }
    }

    void put(const std::string &kpath, const Entry &e) {
        std::string host = root_ + kpath;
        std::string parent = host.substr(0, host.rfind('/'));
        check_inside(parent);
        switch (e.kind) {
        case Entry::Dir:
            make_dir(parent, host);
            break;
        case Entry::File: {
            struct stat st;
            if (lstat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) remove_tree(host);
            int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, e.mode);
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
            remove_tree(host);
            if (::symlink(e.data.c_str(), host.c_str()) != 0) refuse(host, "cannot link: " + errno_text());
            break;
        }
    }

private:
    std::string root_;
    std::set<std::string> safe_;  // folders known to be real folders inside the root

    void check_inside(const std::string &dir) {
        if (safe_.count(dir) != 0) return;
        char real[PATH_MAX];
        if (::realpath(dir.c_str(), real) == nullptr) refuse(dir, "cannot resolve: " + errno_text());
        std::string r = real;
        if (r != root_ && r.compare(0, root_.size() + 1, root_ + "/") != 0) refuse(dir, "leads outside the root");
        safe_.insert(dir);
    }

    void make_dir(const std::string &parent, const std::string &dir) {
        if (safe_.count(dir) != 0) return;
        check_inside(parent);
        struct stat st;
        if (lstat(dir.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) refuse(dir, "exists and is not a folder");
        } else if (::mkdir(dir.c_str(), 0755) != 0) {
            refuse(dir, "cannot create: " + errno_text());
        }
        safe_.insert(dir);
    }
};

bool under(const std::string &kpath, const std::string &folder) {
    return kpath == folder || kpath.compare(0, folder.size() + 1, folder + "/") == 0;
}

// Every folder a build writes into that survives the removal of the old hardware must already be
// a real folder of the root (or not exist yet). Checked before anything is removed or written, so
// a refused root is left exactly as it was.
void check_folders(const std::string &root, const Tree &tree) {
    std::set<std::string> folders;
    auto add_parents = [&folders](const std::string &kpath) {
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
    if (exists) check_folders(canon, tree);

    Writer w(canon);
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
}

void reboot(const std::string &root) {
    std::string canon = canonical_root(root);
    if (!is_previous_build(canon)) refuse(root, "not a built appliance");
    Writer w(canon);
    w.mkdirs("/run/talvsas");  // checks that the folder lies inside the root
    empty_dir(canon + "/run/talvsas");
}

}  // namespace talvsim
