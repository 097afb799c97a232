// How many enumerations of the appliance one run of a verb makes, counted under strace: every
// enumeration identifies each expander and reads its vendor_id once, so the opens of one
// expander's vendor_id count the enumerations. The verbs that need the chain hold one list between
// their steps. Counts, not timings.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvtest.h"

namespace {

constexpr const char *kStrace = "/usr/bin/strace";

// The most opens of one expander's vendor_id in a `strace -f -y` trace: the file each successful
// open reached, as strace names the descriptor it returned.
int enumerations(const std::string &traceFile) {
    std::ifstream in(traceFile);
    std::map<std::string, int> opens;
    std::string line;
    const std::string attribute = "/vendor_id>";
    while (std::getline(in, line)) {
        if (line.find("openat(") == std::string::npos) continue;
        const size_t eq = line.rfind(") = ");
        if (eq == std::string::npos) continue;
        const size_t lt = line.find('<', eq);
        if (lt == std::string::npos || line.size() < attribute.size() ||
            line.compare(line.size() - attribute.size(), attribute.size(), attribute) != 0)
            continue;
        const std::string reached = line.substr(lt + 1, line.size() - lt - 2);
        if (reached.find("/sas_expander/expander-") == std::string::npos) continue;
        ++opens[reached];
    }
    int most = 0;
    for (const auto &[file, count] : opens) most = std::max(most, count);
    return most;
}

class VerbEnumerationsTest : public talvtest::RootedTest {
protected:
    // Runs `talvsas --root ROOT ARGS...` under strace: its exit status, and the enumerations it made.
    std::pair<int, int> traced(const std::vector<std::string> &args) {
        const std::string trace = root() + ".trace";
        std::vector<std::string> argv = {
            "-f", "-y", "-qq", "-e", "trace=openat", "-o", trace, talvtest::program_path("talvsas"), "--root", root()};
        argv.insert(argv.end(), args.begin(), args.end());
        // A leak check cannot run in a traced process; the sanitizer build checks leaks elsewhere.
        const talvtest::ProgramResult r = talvtest::run_program(kStrace, argv, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        const int count = enumerations(trace);
        ::unlink(trace.c_str());
        return {r.status, count};
    }
};

TEST_F(VerbEnumerationsTest, EachVerbEnumeratesOnce) {
    ASSERT_EQ(access(kStrace, X_OK), 0) << kStrace << " is missing (make test installs it)";
    talvtest::build_appliance(talvtest::dual_link_chain(3), root());
    const talvtest::ProgramResult uniques = talvtest::run_program("talvsas", {"list", "-o", "unique", "--no-headings"});
    ASSERT_EQ(uniques.status, 0) << uniques.err;
    // The head unit first, then the units in chain order.
    std::vector<std::string> unit;
    for (size_t at = 0, nl; (nl = uniques.out.find('\n', at)) != std::string::npos; at = nl + 1)
        unit.push_back(uniques.out.substr(at, nl - at));
    ASSERT_EQ(unit.size(), 4u) << uniques.out;

    struct Case {
        const char *what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"the chain", {"list"}},
        {"the chain as JSON", {"--json", "list"}},
        {"the cabling, ordered and as discovered", {"topology"}},
        {"the cabling as a picture", {"topology", "--dot"}},
        {"one unit's enclosure services", {"status", unit[2]}},
        {"the chain's metrics", {"metrics"}},
        {"the start-up sequence: ID mapping and list cache from one list", {"boot"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto [status, count] = traced(c.args);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(count, 1);
    }
}

}  // namespace
