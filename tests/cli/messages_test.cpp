// Error lines of the talvsas tool: a failed library call is named with the error text of the
// platform error state, and the -v hint is worded one way.
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "appliances.h"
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

// The verbs as the help lists them, joined as the error line lists them.
std::string help_verbs() {
    talvtest::ProgramResult help = talvtest::run_program("talvsas", {"--help"});
    std::istringstream in(help.out);
    std::string line, verbs;
    bool on = false;
    while (std::getline(in, line)) {
        if (line == "Subcommands:") {
            on = true;
        } else if (on && line.size() > 2 && line[2] != ' ') {
            verbs += (verbs.empty() ? "" : ", ") + line.substr(2, line.find(' ', 2) - 2);
        }
    }
    return verbs;
}

TEST_F(CliMessages, UsageErrorsAreErrorLinesOfTheirOwn) {
    const std::string verbs = help_verbs();
    ASSERT_NE(verbs.find("list"), std::string::npos);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"unknown verb", {"frobnicate"}, "talvsas: unknown verb frobnicate (verbs: " + verbs + ")\n"},
        {"unknown verb after global options",
         {"-j", "-v", "frobnicate", "x"},
         "talvsas: unknown verb frobnicate (verbs: " + verbs + ")\n"},
        {"unknown sub-verb",
         {"check", "bogus"},
         "talvsas: unknown verb check bogus (check verbs: links, hosts, firmware, hba-firmware)\n"},
        {"no verb", {}, "talvsas: no verb given (verbs: " + verbs + ") (see talvsas --help)\n"},
        {"no sub-verb",
         {"check"},
         "talvsas: a verb of check is needed (verbs: links, hosts, firmware, hba-firmware) (see talvsas check "
         "--help)\n"},
        {"missing argument", {"status"}, "talvsas: UNIQUE is required (see talvsas status --help)\n"},
        {"extra argument",
         {"list", "extra"},
         "talvsas: the following argument was not expected: extra (see talvsas list --help)\n"},
        {"bad address", {"status", "0xZZ"}, "talvsas: not an enclosure SAS address: 0xZZ\n"},
        {"unknown option without a verb",
         {"--bogus"},
         "talvsas: the following argument was not expected: --bogus (see talvsas --help)\n"},
        {"unknown option of a verb, named before the argument it leaves missing",
         {"status", "--bogus"},
         "talvsas: the following argument was not expected: --bogus (see talvsas status --help)\n"},
        {"a verb behind --, an argument",
         {"--", "list"},
         "talvsas: the following argument was not expected: -- (see talvsas --help)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvtest::ProgramResult r = run_talvsas(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
    }
    for (const char *flag : {"--version", "-V"}) {
        SCOPED_TRACE(flag);
        talvtest::ProgramResult v = talvtest::run_program("talvsas", {flag});
        EXPECT_EQ(v.status, 0);
        EXPECT_TRUE(std::regex_match(v.out, std::regex("talvsas [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
        v = talvtest::run_program("talvsas-sim", {flag});
        EXPECT_EQ(v.status, 0);
        EXPECT_TRUE(std::regex_match(v.out, std::regex("talvsas-sim [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
    }
    // The simulator's usage errors read the same way: its name first, exit 2.
    struct SimCase {
        const char *what;
        std::vector<std::string> args;
        std::string err;
    } simCases[] = {
        {"unknown verb",
         {"bogus"},
         "talvsas-sim: the following argument was not expected: bogus (see talvsas-sim --help)\n"},
        {"no verb",
         {},
         "talvsas-sim: no verb given (verbs: build, check, reboot, pull, insert, cable, state) (see talvsas-sim "
         "--help)\n"},
        {"unknown option",
         {"--bogus"},
         "talvsas-sim: the following argument was not expected: --bogus (see talvsas-sim --help)\n"},
        {"unknown option of a verb, named before the argument it leaves missing",
         {"build", "--bogus"},
         "talvsas-sim: the following argument was not expected: --bogus (see talvsas-sim build --help)\n"},
        {"missing argument",
         {"pull", "/nonexistent"},
         "talvsas-sim: DEVICE is required (see talvsas-sim pull --help)\n"},
    };
    for (const SimCase &c : simCases) {
        SCOPED_TRACE(c.what);
        talvtest::ProgramResult r = talvtest::run_program("talvsas-sim", c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
    }
}

// talvsas-sim build counts what talvsas then lists: the host adapters of hosts, the expanders
// of expanders (one per host that sees one), the disks of disk all.
TEST_F(CliMessages, SimulatorBuildCountsAsTheVerbsList) {
    // Two chains; two paths to each expander; a head on host adapters with one unit behind.
    for (const char *example : {"u05-dual-chain.json", "u08-multipath.json", "u01-cache-head.json"}) {
        SCOPED_TRACE(example);
        const std::string dir = root() + "/" + example;
        const talvtest::ProgramResult built =
            talvtest::run_program("talvsas-sim", {"build", talvtest::example_path(example), dir});
        ASSERT_EQ(built.status, 0) << built.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(built.out, m,
                                     std::regex("built .*: ([0-9]+) host adapters?, ([0-9]+) expanders?, ([0-9]+) "
                                                "disks? \\(([0-9]+) paths?\\)\n")))
            << built.out;
        const auto count = [&dir](std::vector<std::string> args, const char *key) {
            args.insert(args.begin(), {"--root", dir});
            const talvtest::ProgramResult r = talvtest::run_program("talvsas", args);
            EXPECT_EQ(r.status, 0) << r.err;
            const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
            return doc.is_object() && doc[key].is_array() ? doc[key].size() : size_t{0};
        };
        EXPECT_EQ(std::stoul(m[1]), count({"--json", "hosts"}, "hosts"));
        EXPECT_EQ(std::stoul(m[2]), count({"--json", "expanders"}, "expanders"));
        EXPECT_EQ(std::stoul(m[3]), count({"--json", "disk", "all"}, "disks"));
        EXPECT_GE(std::stoul(m[4]), std::stoul(m[3]));
    }
}

TEST_F(CliMessages, GlobalOptionsBeforeOrAfterTheVerb) {
    talvtest::build_appliance(talvtest::load_example("u08-multipath.json"), root());
    const talvtest::ProgramResult before =
        talvtest::run_program("talvsas", {"--root", root(), "--json", "check", "links"});
    ASSERT_EQ(before.status, 0) << before.err;
    ASSERT_EQ(before.out.rfind("{", 0), 0u) << before.out;
    const std::vector<std::vector<std::string>> forms = {
        {"check", "links", "--json", "--root", root()},
        {"check", "--root", root(), "links", "-j"},
        {"-j", "check", "links", "--root", root()},
        {"--root=" + root(), "check", "links", "--json"},
    };
    for (const auto &args : forms) {
        SCOPED_TRACE(::testing::PrintToString(args));
        talvtest::ProgramResult r = talvtest::run_program("talvsas", args);
        EXPECT_EQ(r.status, before.status);
        EXPECT_EQ(r.out, before.out);
    }
    // -v after the verb mirrors the log as well.
    talvtest::remove_tree(path("/etc.defaults"));
    talvtest::ProgramResult quiet = run_talvsas({"list"});
    talvtest::ProgramResult verbose = run_talvsas({"list", "-v"});
    EXPECT_EQ(quiet.err, "talvsas: cannot enumerate and order the enclosures: file access failed (-v shows the log)\n");
    EXPECT_GT(verbose.err.size(), quiet.err.size());
    EXPECT_EQ(verbose.err.find("-v shows the log"), std::string::npos);
}

}  // namespace
