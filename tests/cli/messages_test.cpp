// Error lines of the talvsas tool: a failed library call is named with the error text of the
// platform error state, and the -v hint is worded one way.
#include <string>
#include <vector>

#include "talvtest.h"

namespace {

class CliMessages : public talvtest::RootedTest {};

// An empty root: no appliance settings, so every enumeration fails reading them.
TEST_F(CliMessages, FailedCallsNameTheErrorText) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"list", {"list"}, "talvsas: cannot enumerate and order the enclosures: file access failed"},
        {"enum", {"enum"}, "talvsas: cannot enumerate the enclosures: file access failed"},
        {"check hosts", {"check", "hosts"}, "talvsas: cannot enumerate the enclosures: file access failed"},
        {"status", {"status", "0x5000000000000001"}, "talvsas: cannot enumerate the enclosures: file access failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvtest::ProgramResult r = run_talvsas(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.line + " (-v shows the log)\n");
        // With -v the log is on stderr already: no hint, and the error line is the last line.
        std::vector<std::string> verbose = c.args;
        verbose.insert(verbose.begin(), "-v");
        r = run_talvsas(verbose);
        EXPECT_EQ(r.status, 2);
        ASSERT_GE(r.err.size(), c.line.size() + 1);
        EXPECT_EQ(r.err.substr(r.err.size() - c.line.size() - 1), c.line + "\n");
        EXPECT_NE(r.err.find('\n'), r.err.size() - 1) << "no log lines with -v";
    }
}

}  // namespace
