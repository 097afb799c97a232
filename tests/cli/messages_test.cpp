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

// Adds nothing to RootedTest, so all tests share its root directory and helpers. Each test
// prepares a file tree, runs a program against it and compares exit status, standard output and
// standard error with exact text, which makes the wording itself part of what is checked.
// run_talvsas serves the tests with one tree; tests with several trees place them below root() and
// pass --root themselves through run_program.
class CliMessages : public talvtest::RootedTest {};

// A root with a SAS host adapter but no appliance settings, so every enumeration fails reading
// them.
TEST_F(CliMessages, FailedCallsNameTheErrorText) {
    // Without this directory the tool would answer with exit 1 and "no SAS host adapters found",
    // as the bare root in TheCauseIsNamed does, and the failing enumeration would not show.
    talvtest::make_dirs(path("/sys/class/sas_host/host0"));
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // Kept without the hint and the line feed, because the quiet and the verbose expectation
        // below are both built from it.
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
        // The whole of stderr is compared: without -v nothing but this one line may appear there.
        EXPECT_EQ(r.err, c.line + " (-v shows the log)\n");
        // With -v the log is on stderr already: no hint, and the error line is the last line.
        std::vector<std::string> verbose = c.args;
        verbose.insert(verbose.begin(), "-v");
        r = run_talvsas(verbose);
        EXPECT_EQ(r.status, 2);
        // Guards the subtraction below: the sizes are unsigned, so a shorter stderr would wrap to
        // a huge offset and substr would throw. The extra 1 is the line feed.
        ASSERT_GE(r.err.size(), c.line.size() + 1);
        EXPECT_EQ(r.err.substr(r.err.size() - c.line.size() - 1), c.line + "\n");
        // The first line feed must not be the last character, which means at least one line stands
        // before the error line. For "a\nb\n" the first is at 1 and the last at 3; for "b\n" alone
        // both are at 1.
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
        // The heading must match the whole line. Once it is seen the flag stays on, so later lines
        // are judged by their indentation alone.
        if (line == "Subcommands:") {
            on = true;
        } else if (on && line.size() > 2 && line[2] != ' ') {
            // A verb starts at the third character, and lines indented deeper are skipped. For "
            // list   text" the next space is at 6, so 6 - 2 = 4 characters from index 2 give
            // "list". A verb with nothing behind it gives a huge count, which substr cuts at the
            // end of the line.
            verbs += (verbs.empty() ? "" : ", ") + line.substr(2, line.find(' ', 2) - 2);
        }
    }
    return verbs;
}

TEST_F(CliMessages, UsageErrorsAreErrorLinesOfTheirOwn) {
    talvtest::make_dirs(path("/sys/class/sas_host/host0"));  // a machine with SAS hardware
    // Taken from the help, so a new verb needs no change in the rows that list all verbs. The
    // verbs below check are written out in two rows and must be kept in step by hand.
    const std::string verbs = help_verbs();
    // help_verbs returns an empty string when it does not find the heading. Stopping here points
    // at the help instead of at every row that contains the list.
    ASSERT_NE(verbs.find("list"), std::string::npos);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // The complete stderr. Unknown verbs are answered with the list of valid ones, missing or
        // unexpected arguments with a pointer to the help of the verb concerned, and a missing
        // verb with both. A malformed address gets neither.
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
        // Equality also rules out log lines and the -v hint: the row with -j -v expects the same
        // single line as the row without them.
        EXPECT_EQ(r.err, c.err);
    }
    for (const char *flag : {"--version", "-V"}) {
        SCOPED_TRACE(flag);
        talvtest::ProgramResult v = talvtest::run_program("talvsas", {flag});
        EXPECT_EQ(v.status, 0);
        // regex_match has to cover the whole output including the line feed, so a further line or
        // a version of two numbers fails, while a new release number passes.
        EXPECT_TRUE(std::regex_match(v.out, std::regex("talvsas [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
        v = talvtest::run_program("talvsas-sim", {flag});
        EXPECT_EQ(v.status, 0);
        EXPECT_TRUE(std::regex_match(v.out, std::regex("talvsas-sim [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
    }
    // The simulator's usage errors read the same way: its name first, exit 2.
    struct SimCase {
        const char *what;
        std::vector<std::string> args;
        // Unlike talvsas, the simulator reports an unknown word as an unexpected argument and does
        // not list its verbs. The list appears only when no verb is given, and is written out
        // here.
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
        // Each example gets a directory of its own, so no count can include devices left by the
        // example before.
        const std::string dir = root() + "/" + example;
        const talvtest::ProgramResult built =
            talvtest::run_program("talvsas-sim", {"build", talvtest::example_path(example), dir});
        ASSERT_EQ(built.status, 0) << built.err;
        // Holds iterators into built.out, so that string must stay alive and unchanged for as long
        // as the groups are read.
        std::smatch m;
        // The groups are host adapters, expanders, disks and paths, in this order. The optional s
        // accepts a count of one: "2 host adapters, 1 expander, 12 disks (24 paths)" gives 2, 1,
        // 12 and 24.
        ASSERT_TRUE(std::regex_match(built.out, m,
                                     std::regex("built .*: ([0-9]+) host adapters?, ([0-9]+) expanders?, ([0-9]+) "
                                                "disks? \\(([0-9]+) paths?\\)\n")))
            << built.out;
        // args is taken by value because --root is put in front of it; the caller passes only the
        // verb and its own options.
        const auto count = [&dir](std::vector<std::string> args, const char *key) {
            args.insert(args.begin(), {"--root", dir});
            const talvtest::ProgramResult r = talvtest::run_program("talvsas", args);
            // EXPECT and not ASSERT, since the fatal form returns without a value and this lambda
            // has to return a count.
            EXPECT_EQ(r.status, 0) << r.err;
            // With exceptions switched off, unreadable output gives a discarded value, which is no
            // object and so counts as 0. The comparison then fails instead of an exception ending
            // the test.
            const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
            return doc.is_object() && doc[key].is_array() ? doc[key].size() : size_t{0};
        };
        EXPECT_EQ(std::stoul(m[1]), count({"--json", "hosts"}, "hosts"));
        EXPECT_EQ(std::stoul(m[2]), count({"--json", "expanders"}, "expanders"));
        EXPECT_EQ(std::stoul(m[3]), count({"--json", "disk", "all"}, "disks"));
        // A disk reached over two paths is one disk but two paths, so 12 such disks make 24 paths.
        // With single paths the two numbers are equal, hence not a strict comparison.
        EXPECT_GE(std::stoul(m[4]), std::stoul(m[3]));
    }
}

// Errors that name their cause: a machine without SAS host adapters, a head whose bays hang on
// host adapters, an index record without the name or without a record at all.
TEST_F(CliMessages, TheCauseIsNamed) {
    const std::string noHosts = root() + "/no-hosts", bare = root() + "/bare", u15 = root() + "/u15",
                      u08 = root() + "/u08";
    talvsim::Topology empty = talvtest::load_example("u15-dual-link.json");
    // Hosts, enclosures and cables go together; whatever else the example sets stays. This gives a
    // built appliance without SAS hardware, whereas bare is only an empty directory.
    empty.hosts.clear();
    empty.enclosures.clear();
    empty.cables.clear();
    talvtest::build_appliance(empty, noHosts);
    talvtest::make_dirs(bare);
    talvtest::build_appliance(talvtest::load_example("u15-dual-link.json"), u15);
    talvtest::build_appliance(talvtest::load_example("u08-multipath.json"), u08);
    // Sets the two index remove rows apart: on u08 the record exists and lacks the name, on u15,
    // where boot is not run, there is no record.
    ASSERT_EQ(talvtest::run_program("talvsas", {"--root", u08, "boot"}).status, 0);
    // Address, model and host names come from the u15 example, so a change to that example has to
    // be repeated here.
    const std::string headOnAdapters =
        "the host port check does not apply: the head unit 0x500605b000a10000 (Talvoryn-U15) has no expander, its "
        "bays hang on the host adapters host1, host2, host3, host6";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // 1 when there is nothing to act on, such as no adapters or no index entry; 2 when the
        // check cannot be applied; 0 for the catalogue, which needs no hardware.
        int status;
        std::string out;  // "" for none; "{" for a JSON document
        std::string err;
    } cases[] = {
        {"no adapters: a table verb",
         {"--root", noHosts, "list"},
         1,
         "none\n",
         "talvsas: no SAS host adapters found\n"},
        {"no adapters: hosts", {"--root", noHosts, "hosts"}, 1, "none\n", "talvsas: no SAS host adapters found\n"},
        {"no adapters: a check",
         {"--root", bare, "check", "links"},
         1,
         "none\n",
         "talvsas: no SAS host adapters found\n"},
        {"no adapters: a verb without a table",
         {"--root", noHosts, "led", "head", "1", "on"},
         1,
         "",
         "talvsas: no SAS host adapters found\n"},
        {"no adapters: JSON", {"--root", bare, "--json", "enum"}, 1, "{", "talvsas: no SAS host adapters found\n"},
        {"no adapters: the catalogue needs none",
         {"--root", bare, "--no-headings", "-o", "id", "catalogue"},
         0,
         "1\n",
         ""},
        {"check hosts on a head on host adapters",
         {"--root", u15, "check", "hosts"},
         2,
         "",
         "talvsas: " + headOnAdapters + "\n"},
        {"index remove of a name not recorded",
         {"--root", u08, "index", "remove", "expander-99:99"},
         1,
         "",
         "talvsas: expander-99:99 is not in the enclosure index record\n"},
        {"index remove without a record",
         {"--root", u15, "index", "remove", "expander-99:99"},
         1,
         "",
         "talvsas: there is no enclosure index record: nothing to remove\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const talvtest::ProgramResult r = talvtest::run_program("talvsas", c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.out == "{") {
            const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
            // Only the error member is compared, and a document without it yields "" and fails.
            // The text has no "talvsas: " in front, unlike the line on stderr.
            EXPECT_EQ(doc.value("error", ""), "no SAS host adapters found") << r.out;
        } else if (c.out != "1\n") {
            EXPECT_EQ(r.out, c.out);
        } else {
            // Only the first line of the catalogue is checked, so its later entries may change.
            // Comparing two characters still pins that line: a first ID of 12 would give "12" and
            // not "1\n".
            EXPECT_EQ(r.out.substr(0, 2), c.out);
        }
    }
    // A verb's help shows its arguments by name.
    const talvtest::ProgramResult help = talvtest::run_program("talvsas", {"power", "--help"});
    EXPECT_EQ(help.status, 0);
    // The brackets around STATE mark it as optional, while UNIQUE and SLOT must be given.
    EXPECT_NE(help.out.find("power [OPTIONS] UNIQUE SLOT [STATE]"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("ARGS"), std::string::npos) << help.out;
}

// Standard output is the verb's result: a full disk under it fails the run (exit 2), with the
// reason on stderr, for a JSON document and for a table alike.
TEST_F(CliMessages, AnUnwritableStandardOutputFailsTheRun) {
    talvtest::build_appliance(talvtest::load_example("u08-multipath.json"), root());
    struct Case {
        const char *what;
        // A piece of shell text and not a vector, since it is pasted into a command line. The
        // short line matters because output that fits a buffer may meet the write error only when
        // it is flushed.
        std::string args;
    } cases[] = {
        {"list as JSON", "--json list"},
        {"list as a table", "list"},
        {"a table without the hardware", "catalogue"},
        {"a short line", "--no-headings -o unique list"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Writes to /dev/full fail with ENOSPC, so no disk has to be filled. The shell is needed
        // for the redirection, and exec puts the tool in its place, so the status is the tool's
        // own.
        const std::string command =
            "exec '" + talvtest::program_path("talvsas") + "' --root '" + root() + "' " + c.args + " >/dev/full";
        const talvtest::ProgramResult r = talvtest::run_program("/bin/sh", {"-c", command});
        EXPECT_EQ(r.status, 2);
        // The last line (notes of -o go to stderr before it).
        const std::string line = "talvsas: cannot write to standard output: No space left on device\n";
        ASSERT_GE(r.err.size(), line.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
    }
}

TEST_F(CliMessages, GlobalOptionsBeforeOrAfterTheVerb) {
    talvtest::build_appliance(talvtest::load_example("u08-multipath.json"), root());
    const talvtest::ProgramResult before =
        talvtest::run_program("talvsas", {"--root", root(), "--json", "check", "links"});
    // The reference run must have succeeded with a JSON document, else all forms could fail in the
    // same way and still compare equal.
    ASSERT_EQ(before.status, 0) << before.err;
    ASSERT_EQ(before.out.rfind("{", 0), 0u) << before.out;
    // The options stand behind the verb, between check and links, and on both sides of them, in
    // long and short spelling and with --root joined by an equals sign.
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
    // The verbose error line lacks the hint and is therefore shorter, so a longer stderr can only
    // come from additional text.
    EXPECT_GT(verbose.err.size(), quiet.err.size());
    EXPECT_EQ(verbose.err.find("-v shows the log"), std::string::npos);
}

}  // namespace
