// The in-memory file tree and the overrides that edit it by kernel path.
#include "internal.h"

#include <sstream>

namespace talvsim::detail {

namespace {

// Empty parts are dropped, so "/a//b/" and "a/b" both give a, b, and "/" gives nothing. Whether
// the path was absolute is lost, so callers that care look at the first character themselves.
std::vector<std::string> split(const std::string &path) {
    std::vector<std::string> out;
    std::stringstream ss(path);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (!part.empty()) out.push_back(part);
    }
    return out;
}

// Joins the first n parts into an absolute path; n of 0 gives "/".
std::string join(const std::vector<std::string> &parts, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

// "/a/b" gives "/a", and "/a" gives "/". Ending at "/" rather than at an empty text is what stops
// the loop in Tree::parents.
std::string parent_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

// Returns the path in the one spelling that the tree's exact-match lookups need: "/sys//block/"
// comes back as "/sys/block". The field is used just for the error text.
std::string checked_kernel_path(const std::string &path, const std::string &field) {
    if (path.empty() || path[0] != '/') fail(field, "expected an absolute kernel path such as /sys/block/sas1/size");
    if (path.find('\0') != std::string::npos) fail(field, "NUL in path");
    std::vector<std::string> parts = split(path);
    if (parts.empty()) fail(field, "the root itself cannot be changed");
    for (const std::string &p : parts) {
        // Compares whole components, so a name such as "a..b" is allowed.
        if (p == "." || p == "..") fail(field, "\"" + path + "\" may not hold . or .. (it must stay under the root)");
    }
    return join(parts, parts.size());
}

// Drops the shared leading folders, climbs once for each folder left in from_dir, then descends.
// From /sys/block to /sys/devices/d1 one part is shared, which gives "../devices/d1". Equal paths
// give ".".
std::string relative_path(const std::string &from_dir, const std::string &target) {
    std::vector<std::string> a = split(from_dir), b = split(target);
    size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    std::string out;
    for (size_t i = common; i < a.size(); ++i) out += out.empty() ? ".." : "/..";
    for (size_t i = common; i < b.size(); ++i) out += (out.empty() ? "" : "/") + b[i];
    return out.empty() ? "." : out;
}

void Tree::parents(const std::string &path) {
    // From the nearest folder up to the first one the tree already holds: each entry costs a
    // few lookups, however deep it lies.
    std::vector<std::string> missing;
    for (std::string p = parent_of(path); p != "/"; p = parent_of(p)) {
        auto it = entries_.find(p);
        if (it != entries_.end()) {
            // A file or link in a folder's place is a mistake in the calling code, hence
            // "internal"; user paths are checked in apply_file_overrides before they get this far.
            if (it->second.kind != Entry::Dir) throw Error("internal: " + p + " is not a folder");
            break;
        }
        missing.push_back(p);
    }
    // Inserting after the walk means that a throw above leaves the tree unchanged.
    for (const std::string &p : missing) entries_[p] = Entry{Entry::Dir, "", 0755};
}

// Calling this again for an existing folder changes nothing, so builders need not track what they
// have made.
void Tree::dir(const std::string &path) {
    parents(path);
    auto it = entries_.find(path);
    if (it == entries_.end()) {
        entries_[path] = Entry{Entry::Dir, "", 0755};
    } else if (it->second.kind != Entry::Dir) {
        throw Error("internal: " + path + " is not a folder");
    }
}

// Replaces whatever entry has this path, unlike dir(). Callers that must not overwrite a folder
// have to check first.
void Tree::file(const std::string &path, const std::string &content, unsigned mode) {
    parents(path);
    entries_[path] = Entry{Entry::File, content, mode};
}

// Takes the target as a path from the tree's root and stores it relative to the folder that holds
// the link. raw_link stores the target text untouched.
void Tree::link(const std::string &path, const std::string &target) {
    parents(path);
    entries_[path] = Entry{Entry::Link, relative_path(parent_of(path), target), 0777};
}

void Tree::raw_link(const std::string &path, const std::string &target) {
    parents(path);
    entries_[path] = Entry{Entry::Link, target, 0777};
}

// An exact lookup that follows no links and returns null for an unknown path. The pointer refers
// to the stored entry, so it must not be used after that entry is erased.
const Entry *Tree::get(const std::string &path) const {
    auto it = entries_.find(path);
    return it == entries_.end() ? nullptr : &it->second;
}

// An unknown path is ignored without an error, so callers that need the entry to exist test for it
// first.
void Tree::erase(const std::string &path) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return;
    // The trailing slash keeps siblings out of the match: for /sys/a, the entry /sys/ab does not
    // begin with "/sys/a/".
    std::string prefix = path + "/";
    it = entries_.erase(it);
    while (it != entries_.end() && it->first.compare(0, prefix.size(), prefix) == 0) it = entries_.erase(it);
}

// Follows the links in every component but the last, so an edit acts on a link itself and not on
// what it points to. With /sys/block/sas1 linking to "../devices/d1", the path
// /sys/block/sas1/size becomes /sys/devices/d1/size. Folders the tree does not hold are kept as
// named, which lets a write create them.
std::string Tree::resolve_parent(const std::string &path, const std::string &field) const {
    std::vector<std::string> pending = split(path);
    if (pending.empty()) fail(field, "the root itself cannot be changed");
    std::string last = pending.back();
    pending.pop_back();
    std::vector<std::string> done;
    int hops = 0;
    size_t i = 0;
    while (i < pending.size()) {
        const std::string &part = pending[i++];
        if (part == ".") continue;
        if (part == "..") {
            if (done.empty()) fail(field, "\"" + path + "\" leaves the root");
            done.pop_back();
            continue;
        }
        done.push_back(part);
        const Entry *e = get(join(done, done.size()));
        if (e == nullptr || e->kind != Entry::Link) continue;
        // The limit ends link loops, which would otherwise keep this loop running.
        if (++hops > 40) fail(field, "\"" + path + "\": too many links");
        if (!e->data.empty() && e->data[0] == '/') fail(field, "\"" + path + "\" passes a link that leaves the tree");
        // Removes the link's own name, since its target counts from the folder that holds it.
        done.pop_back();
        std::vector<std::string> rest = split(e->data);
        // The target's parts go in front of the parts not yet visited, and the walk restarts at
        // the first of them. Those parts may hold links or ".." of their own.
        rest.insert(rest.end(), pending.begin() + static_cast<long>(i), pending.end());
        pending = rest;
        i = 0;
    }
    // join gives "/" for an empty list, so adding another slash then would double it.
    return join(done, done.size()) + (done.empty() ? "" : "/") + last;
}

// Applies the entries in list order, each one seeing the tree as the earlier ones left it: a file
// removed by one entry can be written anew by a later one. Entries for expander, smp and faults
// are passed over here.
void apply_file_overrides(const Topology &topology, Tree &tree) {
    for (size_t i = 0; i < topology.overrides.size(); ++i) {
        const Override &o = topology.overrides[i];
        std::string f = "overrides[" + std::to_string(i) + "]";
        if (!o.remove.empty()) {
            std::string p = tree.resolve_parent(checked_kernel_path(o.remove, f + ".remove"), f + ".remove");
            if (!tree.exists(p)) fail(f + ".remove", "no such file " + o.remove);
            tree.erase(p);
        }
        if (!o.unreadable.empty()) {
            std::string p =
                tree.resolve_parent(checked_kernel_path(o.unreadable, f + ".unreadable"), f + ".unreadable");
            const Entry *e = tree.get(p);
            // A link counts as no file here, because the last component is not followed.
            if (e == nullptr || e->kind != Entry::File) fail(f + ".unreadable", "no such file " + o.unreadable);
            // The file must go first, as dir() throws on an entry that is not a folder. Reading a
            // folder as a file fails even for root, whom permission bits would not stop.
            tree.erase(p);
            tree.dir(p);
        }
        if (!o.write.empty()) {
            std::string p = tree.resolve_parent(checked_kernel_path(o.write, f + ".write"), f + ".write");
            const Entry *e = tree.get(p);
            // An existing file or link is replaced, but a folder is refused.
            if (e != nullptr && e->kind == Entry::Dir) fail(f + ".write", o.write + " is a folder");
            // Every folder on the way must be a folder of the tree (or new).
            std::string parent = p.substr(0, p.rfind('/'));
            // For /sys/a/b this checks /sys/a, then /sys, and ends on the empty text. Without it
            // the same mistake would surface from Tree::parents as an internal error with no field
            // name.
            for (std::string q = parent; !q.empty(); q = q.substr(0, q.rfind('/'))) {
                const Entry *pe = tree.get(q);
                if (pe != nullptr && pe->kind != Entry::Dir) fail(f + ".write", q + " is not a folder");
            }
            tree.file(p, o.content);
        }
    }
}

}  // namespace talvsim::detail
