// Pulling a disk out of a running virtual appliance: its paths leave the live tree as the kernel
// removes them (port, end device, SCSI device, block device, class links, device node, the SMP
// phy entries), while the appliance's state files (the published lists) still know the disk.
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

#include <fstream>
#include <set>
#include <sstream>

namespace talvsim {

namespace {

[[noreturn]] void refuse(const std::string &what, const std::string &why) { throw Error(what + ": " + why); }

std::string real_path(const std::string &path) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) return {};
    return real;
}

bool inside(const std::string &path, const std::string &folder) {
    return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

std::string parent_of(const std::string &path) { return path.substr(0, path.rfind('/')); }
std::string name_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        }
        closedir(d);
    }
    return out;
}

std::vector<std::string> *g_links = nullptr;
int collect_link(const char *p, const struct stat *, int type, struct FTW *) {
    if (type == FTW_SL || type == FTW_SLN) g_links->push_back(p);
    return 0;
}

int remove_entry(const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }

void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    int rc = S_ISDIR(st.st_mode) ? nftw(path.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS) : ::unlink(path.c_str());
    if (rc != 0) refuse(path, std::string("cannot remove: ") + strerror(errno));
}

// One path of the disk: its block folder, the port it hangs in, and the expander phys of that
// port ("expander-H:E" -> phy numbers; none for a port of a host adapter).
struct PathParts {
    std::string block;     // real folder .../block/nSasN
    std::string port;      // real folder .../port-H:E:K
    std::string expander;  // kernel name of the expander the port belongs to, "" for a host
    std::vector<int> phys;
};

PathParts parts_of(const std::string &blockDir) {
    PathParts p;
    p.block = blockDir;
    std::string scsi = real_path(blockDir + "/device");
    size_t target = scsi.find("/target");
    if (scsi.empty() || target == std::string::npos) refuse(blockDir, "not a disk on a SAS end device");
    std::string end = scsi.substr(0, target);
    p.port = parent_of(end);
    if (name_of(p.port).rfind("port-", 0) != 0) refuse(blockDir, "not a disk on a SAS port");
    std::string owner = name_of(parent_of(p.port));
    if (owner.rfind("expander-", 0) == 0) p.expander = owner;
    for (const std::string &e : entries_of(p.port)) {
        if (e.rfind("phy-", 0) != 0) continue;
        p.phys.push_back(atoi(e.c_str() + e.rfind(':') + 1));
    }
    return p;
}

// Rewrites the SMP table of an expander: the phys that reached the disk now report nothing.
void clear_smp_phys(const std::string &root, const std::string &expander, const std::vector<int> &phys) {
    std::string file = root + "/dev/bsg/" + expander;
    std::ifstream in(file);
    if (!in) return;
    std::set<std::string> keys;
    for (int p : phys) keys.insert("phy." + std::to_string(p));
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && keys.count(line.substr(0, eq)) != 0) line = line.substr(0, eq) + "=0 0 0";
        out << line << "\n";
    }
    in.close();
    std::string tmp = file + ".pull";
    {
        std::ofstream o(tmp, std::ios::trunc);
        o << out.str();
        if (!o) refuse(file, "cannot write");
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) refuse(file, std::string("cannot write: ") + strerror(errno));
}

}  // namespace

std::vector<std::string> pull_disk(const std::string &root, const std::string &device) {
    std::string canon = real_path(root);
    struct stat st;
    if (canon.empty() || canon == "/" || lstat((canon + "/.talvsim").c_str(), &st) != 0)
        refuse(root, "not a built appliance");
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        (name.rfind("sas", 0) != 0 && name.rfind("nSas", 0) != 0)) {
        refuse(device, "not a disk name (sasN or nSasN)");
    }
    std::string sys = canon + "/sys";
    std::string dir = real_path(sys + "/block/" + name);
    if (dir.empty()) refuse(device, "no such disk");
    if (!inside(dir, sys)) refuse(device, "leads outside the appliance");

    // The physical disk: a multipath device and every path it stands on, or one plain path.
    std::string holder;
    if (inside(dir, sys + "/devices/virtual/block")) {
        holder = dir;
    } else {
        for (const std::string &h : entries_of(dir + "/holders")) holder = real_path(dir + "/holders/" + h);
    }
    std::vector<std::string> blocks;
    if (holder.empty()) {
        blocks.push_back(dir);
    } else {
        for (const std::string &s : entries_of(holder + "/slaves"))
            blocks.push_back(real_path(holder + "/slaves/" + s));
    }

    std::vector<PathParts> paths;
    std::vector<std::string> gone;  // real folders that leave the tree
    std::vector<std::string> names;
    for (const std::string &b : blocks) {
        if (b.empty() || !inside(b, sys)) continue;
        paths.push_back(parts_of(b));
        gone.push_back(paths.back().port);
        names.push_back(name_of(b));
    }
    if (!holder.empty()) {
        gone.push_back(holder);
        names.push_back(name_of(holder));
    }

    // Links anywhere in sysfs that lead into what leaves (class entries, /sys/block, the bus,
    // the phys' port links) go with it.
    std::vector<std::string> links;
    g_links = &links;
    nftw(sys.c_str(), collect_link, 64, FTW_PHYS);
    g_links = nullptr;
    std::vector<std::string> stale;
    for (const std::string &l : links) {
        std::string target = real_path(l);
        if (target.empty()) continue;
        for (const std::string &g : gone) {
            if (inside(target, g) && !inside(l, g)) {
                stale.push_back(l);
                break;
            }
        }
    }
    for (const std::string &l : stale) remove_tree(l);
    for (const std::string &g : gone) remove_tree(g);
    for (const PathParts &p : paths) {
        if (!p.expander.empty()) clear_smp_phys(canon, p.expander, p.phys);
    }
    for (const std::string &n : names) remove_tree(canon + "/dev/" + n);
    return names;
}

}  // namespace talvsim
