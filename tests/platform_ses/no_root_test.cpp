// With no root set the stand-ins are on the machine itself: they never open a file of the virtual
// appliance in /dev (the faults file, enclosure-services state, SMP tables, disk nodes). Checked
// by tracing every open of `talvsas list` with strace; the same trace with the root set is the
// control that shows the trace sees those opens.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvtest.h"

namespace {

constexpr const char *kStrace = "/usr/bin/strace";

class NoRootTest : public talvtest::RootedTest {
protected:
    // Kernel-form paths of every file and link the build made below /dev.
    std::set<std::string> simulator_files(const std::string &kdir = "/dev") const {
        std::set<std::string> out;
        DIR *d = opendir(path(kdir).c_str());
        if (d == nullptr) return out;
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string k = kdir + "/" + name;
            struct stat st;
            if (lstat(path(k).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                std::set<std::string> below = simulator_files(k);
                out.insert(below.begin(), below.end());
            } else {
                out.insert(k);
            }
        }
        closedir(d);
        return out;
    }

    // The file names every open of `talvsas list` passed, with TALVSAS_ROOT as given.
    std::vector<std::string> traced_opens(const std::string &rootValue) const {
        std::string trace = path("/../strace.txt");
        talvtest::ProgramResult r =
            talvtest::run_program(kStrace,
                                  {"-f", "-qq", "-o", trace, "-e", "trace=open,openat,openat2,creat",
                                   talvtest::program_path("talvsas"), "list"},
                                  {{"TALVSAS_ROOT", rootValue},
                                   {"ASAN_OPTIONS", "detect_leaks=0"}});  // LeakSanitizer cannot run under ptrace
        EXPECT_NE(r.status, -1) << r.err;
        std::vector<std::string> names;
        std::istringstream lines(talvtest::slurp(trace));
        for (std::string line; std::getline(lines, line);) {
            size_t open = line.find('"');
            size_t close = open == std::string::npos ? open : line.find('"', open + 1);
            if (close != std::string::npos) names.push_back(line.substr(open + 1, close - open - 1));
        }
        unlink(trace.c_str());
        return names;
    }
};

TEST_F(NoRootTest, ListWithoutRootOpensNoSimulatorFile) {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    talvtest::build_appliance(talvtest::load_example("u15-dual-link.json"), root());
    std::set<std::string> made = simulator_files();
    ASSERT_TRUE(made.count("/dev/talvsim.faults") == 1 && made.size() > 10) << made.size();

    // Control: on the appliance the trace shows the list reading the simulator's files.
    size_t seen = 0;
    for (const std::string &name : traced_opens(root())) {
        if (name.rfind(root() + "/dev/", 0) == 0 && made.count(name.substr(root().size())) != 0) ++seen;
    }
    EXPECT_GT(seen, 0u) << "the trace shows no open of the appliance's /dev files";

    // Without a root (empty means none), nothing the simulator makes is opened in the real /dev.
    std::vector<std::string> opens = traced_opens("");
    EXPECT_FALSE(opens.empty());
    for (const std::string &name : opens) {
        SCOPED_TRACE(name);
        EXPECT_EQ(made.count(name), 0u) << "opened a simulator file on the machine itself";
        EXPECT_NE(name.rfind("/dev/talvsim", 0), 0u);
    }
}

}  // namespace
