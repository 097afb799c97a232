// scratch_appliance.h - the virtual appliance a benchmark measures: laid out in a fresh folder of
// its own under /tmp, made the process's appliance (root, log file, no retry pauses in the
// figures), removed when the benchmark is done with it.
#pragma once

#include <stdlib.h>

#include <string>

#include "talvsim.h"
#include "talvtest.h"

namespace talvbench {

class ScratchAppliance {
public:
    explicit ScratchAppliance(const talvsim::Topology &t) {
        char templ[] = "/tmp/talvbench.XXXXXX";
        base_ = mkdtemp(templ);
        root_ = base_ + "/root";
        result_ = talvsim::build(t, root_);
        setenv("TALVSAS_ROOT", root_.c_str(), 1);
        setenv("TALVSAS_LOG", (base_ + "/log").c_str(), 1);
        setenv("TALVSAS_TIME_SCALE", "0", 1);
    }
    ~ScratchAppliance() { talvtest::remove_tree(base_); }
    ScratchAppliance(const ScratchAppliance &) = delete;
    ScratchAppliance &operator=(const ScratchAppliance &) = delete;

    const std::string &root() const { return root_; }
    const talvsim::BuildResult &built() const { return result_; }

private:
    std::string base_;
    std::string root_;
    talvsim::BuildResult result_;
};

}  // namespace talvbench
