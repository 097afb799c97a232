// sim_fixture.h - a rooted test that builds virtual appliances and reads them as the system does
// (kernel-form paths through the root helpers).
#pragma once

#include "appliances.h"
#include "talvsim.h"
#include "talvtest.h"

#include "root.h"

#include <dirent.h>
#include <limits.h>

#include <algorithm>
#include <string>
#include <vector>

namespace simtest {

using talvtest::example_path;

// Built on first use and kept for the whole run, so callers may hold the reference. The names are
// relative and go through example_path.
inline const std::vector<std::string> &example_names() {
    static const std::vector<std::string> names = {"faults/u15-single-upstream.json", "u08-multipath.json",
                                                   "faults/u05-half-cabled.json", "faults/u07-single-link-head.json",
                                                   "faults/u01-single-link-head.json"};
    return names;
}

// Always 18 characters, "0x" and 16 padded digits: 0x13 becomes 0x0000000000000013. Sysfs
// attributes end in a newline, which callers add themselves.
inline std::string hex16(std::uint64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
    return buf;
}

class SimTest : public talvtest::RootedTest {
protected:
    // Tests that build more than once into their root pass force = true.
    talvsim::BuildResult build(const talvsim::Topology &t, bool force = false,
                               talvsim::Kernel kernel = talvsim::Kernel::Legacy) {
        talvsim::BuildOptions o;
        o.force = force;
        o.kernel = kernel;
        return talvsim::build(t, root(), o);
    }
    talvsim::BuildResult build_example(const std::string &name) {
        return build(talvsim::load_topology_file(example_path(name)));
    }

    // Matches of a kernel-form glob pattern, in kernel form, sorted.
    static std::vector<std::string> kglob(const std::string &pattern) {
        glob_t g;
        std::vector<std::string> out;
        int rc = talv::root::glob(pattern.c_str(), 0, &g);
        if (rc == 0) {
            for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
        }
        // The matches are copied out above, so the glob's memory can go. It is released after an
        // empty match too.
        if (rc == 0 || rc == GLOB_NOMATCH) globfree(&g);
        return out;
    }
    // An empty string means that the path did not resolve.
    static std::string kreal(const std::string &kpath) {
        char buf[PATH_MAX];
        return talv::root::realpath(kpath.c_str(), buf) != nullptr ? std::string(buf) : std::string();
    }
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
    static std::string last(const std::string &path) { return path.substr(path.rfind('/') + 1); }
    static std::vector<std::string> components(const std::string &path) {
        std::vector<std::string> out;
        size_t pos = 0;
        while (pos < path.size()) {
            size_t next = path.find('/', pos);
            if (next == std::string::npos) next = path.size();
            // Empty parts are dropped: "/sys//block" gives "sys" and "block".
            if (next > pos) out.push_back(path.substr(pos, next - pos));
            pos = next + 1;
        }
        return out;
    }
    // Takes a host path, so callers wrap kernel paths in path(). Sorted because readdir promises
    // no order; a directory that cannot be opened reads as empty.
    static std::vector<std::string> entries(const std::string &host_dir) {
        std::vector<std::string> out;
        DIR *d = opendir(host_dir.c_str());
        if (d == nullptr) return out;
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace simtest
