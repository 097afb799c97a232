// What the tool loads to start: libudev and libsystemd (and the libraries they pull in) only for the
// monitor, never for the version, the help or a verb that reads the chain. Counted with the dynamic
// loader's own report of the objects it loads (LD_DEBUG=files).
#include <string>
#include <vector>

#include "appliances.h"
#include "talvtest.h"

namespace {

// How often the loader's report says it maps `library` into the process.
int loads(const std::string &report, const std::string &library) {
    const std::string line = "file=" + library + " [0];  generating link map";
    int n = 0;
    for (size_t at = 0; (at = report.find(line, at)) != std::string::npos; at += line.size()) ++n;
    return n;
}

class StartupTest : public talvtest::RootedTest {};

TEST_F(StartupTest, SystemLibrariesStayUnloadedOutsideTheMonitor) {
    talvtest::build_appliance(talvtest::dual_link_chain(1), root());
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string out;  // what standard output starts with
    };
    const Case cases[] = {
        {"the version", {"--version"}, "talvsas "},
        {"the help", {"--help"}, "talvsas - SAS enclosure management"},
        {"a verb's help", {"list", "--help"}, "The ordered, validated enclosure chain"},
        {"the chain", {"list"}, "POS "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const talvtest::ProgramResult r = talvtest::run_program("talvsas", c.args, {{"LD_DEBUG", "files"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.compare(0, c.out.size(), c.out), 0) << r.out;
        // The loader reports every object, the tool's own libraries among them.
        EXPECT_EQ(loads(r.err, "libtalvsas.so.1"), 1) << r.err;
        EXPECT_EQ(loads(r.err, "libudev.so.1"), 0);
        EXPECT_EQ(loads(r.err, "libsystemd.so.0"), 0);
    }
}

}  // namespace
