// talvsas list and talvsas check on example appliances: output and exit status.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "appliances.h"
#include "state_paths.h"
#include "talvtest.h"

namespace {

// Each test lays out a simulated appliance under the fixture's root, runs talvsas against it as a
// separate program and compares exit status, output and, where it matters, the index record files
// left behind. The record carries state from one list to the next, so loops that need a fresh
// start remove its two folders before they build. In the cases here status 0 stands for success, 1
// for a check that found a problem and 2 for a command that could not do its work. A list
// therefore exits 0 even when its verdict names a problem.
class ListCli : public talvtest::RootedTest {
public:
    // With an empty `overrideExpander` the example is built as it stands and `rev` is ignored.
    // Otherwise the override is added to the loaded topology first, because the build takes the
    // finished topology.
    void build(const std::string &example, const std::string &overrideExpander = "", const std::string &rev = "") {
        talvsim::Topology t = talvtest::load_example(example);
        if (!overrideExpander.empty()) {
            talvsim::Override &o = t.add_override();
            o.expander = overrideExpander;
            o.product_rev = rev;
        }
        build(t);
    }
    void build(const talvsim::Topology &t) { talvtest::build_appliance(t, root()); }
};

// The JSON form is checked field by field, the table form only for the lines that must agree with
// it.
TEST_F(ListCli, ListShowsTheOrderedChain) {
    build("u08-multipath.json");
    talvtest::ProgramResult r = run_talvsas({"--json", "list"});
    // Exceptions are switched off, so output that is not JSON gives a discarded value, which the
    // `is_object` check below turns into an ordinary test failure.
    nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(out.is_object()) << out;
    EXPECT_EQ(out["walkStoppedByBadLink"], false);
    EXPECT_EQ(out["verdict"]["ok"], true);
    ASSERT_EQ(out["enclosures"].size(), 3u);
    std::vector<int> models, positions;
    for (const auto &e : out["enclosures"]) {
        models.push_back(e["modelId"]);
        positions.push_back(e["position"]);
    }
    EXPECT_EQ(models, (std::vector<int>{8, 2, 2}));
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 2}));
    // The head stands at position 0 and has no index, so the field is null rather than 0. The
    // units behind it count from 1, and in this chain their index equals their position.
    EXPECT_TRUE(out["enclosures"][0]["index"].is_null());
    EXPECT_EQ(out["enclosures"][1]["index"], 1);
    EXPECT_EQ(out["enclosures"][2]["index"], 2);
    EXPECT_EQ(out["enclosures"][1]["diskCount"], 12);
    EXPECT_EQ(out["enclosures"][1]["slotCount"], 12);
    // The table form names the same chain.
    r = run_talvsas({"list"});
    const std::string &table = r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(table.find("Talvoryn-U08"), std::string::npos);
    EXPECT_NE(table.find("walk stopped by a bad link: no\n"), std::string::npos);
    EXPECT_NE(table.find("verdict: ok, every discovered enclosure is in the chain and every link is good\n"),
              std::string::npos);
}

// The walk flag of the ordering only says whether a bad link stopped the walk; the verdict says
// whether every discovered enclosure is in the chain and every link of it is good.
TEST_F(ListCli, VerdictNamesWhatIsLeftOutAndWhatIsBad) {
    // One case drives three runs: the JSON list, the table list and `check links`, which must
    // agree on what is wrong.
    struct Case {
        const char *what;
        const char *example;
        const char *faultyMap;  // written into both copies of an index record first, "" none
        std::vector<std::string> leftOut;
        std::vector<std::pair<std::string, int>> badLinks;
        const char *verdictLine;
        int checkStatus;  // of "check links"
    };
    // The first case leaves out one unit and marks two ports, the second leaves out nothing and
    // marks one port, the third is clean. The walk flag is false in all three, so only the verdict
    // can tell them apart.
    const std::vector<Case> cases = {
        {"a unit offered a taken index is left out, its far ports marked bad",
         "u08-multipath.json",
         "002000000",
         {"0x500e0ec000030000"},
         {{"0x500e0ec000020000", 3}, {"0x500e0ec000020000", 4}},
         "verdict: problem, left out of the chain: 0x500e0ec000030000; bad links: 0x500e0ec000020000 port 3 "
         "0x500e0ec000020000 port 4\n",
         1},
        {"an open upstream port mid-chain",
         "faults/u15-single-upstream.json",
         "",
         {},
         {{"0x500e0ec000020000", 2}},
         "verdict: problem, bad links: 0x500e0ec000020000 port 2\n",
         1},
        {"a complete chain",
         "u08-multipath.json",
         "",
         {},
         {},
         "verdict: ok, every discovered enclosure is in the chain and every link is good\n",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first and third cases use the same example, so the faulty map written for the first
        // must be gone before the third is built.
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        build(c.example);
        // The map goes in after the build and before the first list, and into the working and the
        // persistent copy alike, so that the two do not disagree.
        if (*c.faultyMap != '\0') {
            const std::string record = std::string("[Faulty_Section]\nfaulty_map=") + c.faultyMap + "\n";
            write_file(TALV_PATH_INDEX_RECORD_CACHE, record);
            write_file(TALV_PATH_INDEX_RECORD, record);
        }
        talvtest::ProgramResult r = run_talvsas({"--json", "list"});
        // A problem in the verdict does not make a list fail; only `check links` below turns it
        // into status 1.
        ASSERT_EQ(r.status, 0) << r.err;
        nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(out.is_object()) << r.out;
        EXPECT_EQ(out["walkStoppedByBadLink"], false);
        // Either kind of problem is enough to clear `ok`: the open upstream port has an empty
        // `leftOut` and one bad link, and so expects false.
        EXPECT_EQ(out["verdict"]["ok"], c.leftOut.empty() && c.badLinks.empty());
        EXPECT_EQ(out["verdict"]["leftOut"].get<std::vector<std::string>>(), c.leftOut);
        // Each JSON object becomes a (unique, port) pair in the order printed, so the comparison
        // also fixes the order: port 3 before port 4 in the first case.
        std::vector<std::pair<std::string, int>> bad;
        for (const auto &b : out["verdict"]["badLinks"]) bad.push_back({b["unique"], b["port"]});
        EXPECT_EQ(bad, c.badLinks);

        r = run_talvsas({"list"});
        EXPECT_NE(r.out.find("walk stopped by a bad link: no\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.verdictLine), std::string::npos) << r.out;

        r = run_talvsas({"check", "links"});
        EXPECT_EQ(r.status, c.checkStatus) << r.out;
        EXPECT_NE(r.out.find(c.verdictLine), std::string::npos) << r.out;
        // Holds for the complete chain too: a check of the whole chain ends with the verdict line
        // and not with this text.
        EXPECT_EQ(r.out.find("all links valid"), std::string::npos) << r.out;
    }
}

// An expander's sas_address that is not one whole address is a failed read: the enumeration
// fails, and the index record is not rewritten from a made-up address.
TEST_F(ListCli, ExpanderAddressThatIsNotOneWholeAddressIsNoValue) {
    // The first value has 17 hex digits, and its low 64 bits are unit B's real address, so a read
    // that dropped the overflow would go unnoticed. The last one starts with that same address, so
    // a read that stopped at the first bad character would pass as well. Zero parses cleanly but
    // still must not count.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"more than 64 bits", "0x1500e0ec000030000\n"},
        {"zero", "0x0000000000000000\n"},
        {"trailing junk", "0x500e0ec000030000junk\n"},
    };
    for (const auto &[what, content] : cases) {
        SCOPED_TRACE(what);
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        build("u08-multipath.json");
        // A good run comes first, so that there is a record which the failing runs could damage.
        ASSERT_EQ(run_talvsas({"list"}).status, 0);
        const std::string cache = read_file(TALV_PATH_INDEX_RECORD_CACHE);
        const std::string persistent = read_file(TALV_PATH_INDEX_RECORD);
        // Without unit B's section in the record, finding the files unchanged later would prove
        // little.
        ASSERT_NE(cache.find("[500e0ec000030000]"), std::string::npos) << cache;
        // Unit B is seen through both host adapters.
        for (const char *e : {"expander-1:1", "expander-2:1"}) {
            write_file(std::string("/sys/class/sas_device/") + e + "/sas_address", content);
        }
        talvtest::ProgramResult r = run_talvsas({"list"});
        EXPECT_EQ(r.status, 2) << r.out;
        // The plain run is checked for its status only; the cause is looked for in the error
        // output of a second run with `-v`.
        r = run_talvsas({"-v", "list"});
        EXPECT_NE(r.err.find("/sys/class/sas_device/expander-1:1/sas_address holds no valid SAS address"),
                  std::string::npos)
            << r.err;
        // Two failed lists have run by now, and both copies must still match the good run byte for
        // byte.
        EXPECT_EQ(read_file(TALV_PATH_INDEX_RECORD_CACHE), cache);
        EXPECT_EQ(read_file(TALV_PATH_INDEX_RECORD), persistent);
    }
}

// A multipath head whose two adapters share its one wide port keeps the chain when the cable of
// either path is pulled.
TEST_F(ListCli, MultipathHeadWithOneCablePulledKeepsTheChain) {
    // Each round pulls the cable of one adapter, so the chain has to be found through the other
    // one alone.
    for (const char *pulled : {"hba2 port 1", "hba1 port 1"}) {
        SCOPED_TRACE(pulled);
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        talvsim::Topology t = talvtest::load_example("u08-multipath.json");
        std::erase_if(t.cables, [&](const talvsim::Cable &c) { return c.from == pulled; });
        // A name that matched no cable would leave the chain whole and let the test pass with
        // nothing pulled; the count guards against that.
        ASSERT_EQ(t.cables.size(), 3u);
        build(t);
        talvtest::ProgramResult r = run_talvsas({"--json", "list"});
        ASSERT_EQ(r.status, 0) << r.err;
        nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(out.is_object()) << r.out;
        std::vector<std::string> uniques;
        for (const auto &e : out["enclosures"]) uniques.push_back(e["unique"]);
        EXPECT_EQ(uniques,
                  (std::vector<std::string>{"0x500605b000b10000", "0x500e0ec000020000", "0x500e0ec000030000"}));
        // The head's one wide port must still lead to the first unit, whichever path is left.
        EXPECT_EQ(out["enclosures"][0]["ports"][0]["to"]["unique"], "0x500e0ec000020000");
        EXPECT_EQ(out["enclosures"][1]["index"], 1);
        EXPECT_EQ(out["enclosures"][2]["index"], 2);
    }
}

// After a restart the working copy of the index record is gone while the persistent copy holds
// it: until it is restored from there, a list fails naming the cause and rebuilds nothing.
TEST_F(ListCli, ListAfterARestartWithTheRecordNotRestored) {
    build("u08-multipath.json");
    ASSERT_EQ(run_talvsas({"list"}).status, 0);
    const std::string persistent = read_file(TALV_PATH_INDEX_RECORD);
    ASSERT_NE(persistent, "");
    talvtest::ProgramResult r = talvtest::run_program("talvsas-sim", {"reboot", root()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_talvsas({"list"});
    // Collects the section headers, sorted, so that two records compare equal when they hold the
    // same sections in a different order. Each entry runs from '[' up to but not including ']', so
    // "[500e0ec000030000]" is kept as "[500e0ec000030000". The values inside the sections are not
    // compared.
    auto headers = [](const std::string &text) {
        std::vector<std::string> out;
        for (size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1)) {
            out.push_back(text.substr(at, text.find(']', at) - at));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // Two outcomes are accepted. If the list succeeds, the working copy must hold every section of
    // the persistent one; if it fails, it must do so with the exact message below and leave both
    // copies alone.
    if (r.status == 0) {
        // Restored at start-up: the whole record is back.
        EXPECT_EQ(headers(read_file(TALV_PATH_INDEX_RECORD_CACHE)), headers(persistent));
        return;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "talvsas: cannot order the enclosures: the index record is not restored after the restart "
              "(/run/talvsas/enclosure_index_record_cache is missing, /var/lib/talvsas/enclosure_index_record "
              "holds the record)\n");
    EXPECT_EQ(read_file(TALV_PATH_INDEX_RECORD_CACHE), "") << "nothing half-copied";
    EXPECT_EQ(read_file(TALV_PATH_INDEX_RECORD), persistent);
}

// A --root that names no folder runs against nothing: refused with one line.
TEST_F(ListCli, RootThatIsNoFolderIsRefused) {
    write_file("/a-file", "x\n");
    // The third case passes an empty folder name, which is refused like a missing one and leaves
    // nothing between "--root " and the colon.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {path("/missing"), "talvsas: --root " + path("/missing") + ": no such folder\n"},
        {path("/a-file"), "talvsas: --root " + path("/a-file") + ": not a folder\n"},
        {"", "talvsas: --root : no such folder\n"},
    };
    for (const auto &[dir, err] : cases) {
        SCOPED_TRACE(dir);
        // Three verbs must give the same single line and no output, so the refusal does not depend
        // on what was asked for.
        for (const char *verb : {"list", "enum", "expanders"}) {
            talvtest::ProgramResult r = talvtest::run_program("talvsas", {"--root", dir, verb});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, err);
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(ListCli, CheckExitStatus) {
    struct Case {
        const char *what;
        const char *example;
        const char *expander;  // product_rev override target, "" none
        const char *rev;
        std::vector<std::string> args;
        int status;
    };
    // A check limited to one enclosure judges that enclosure alone. The open upstream port belongs
    // to 0x500e0ec000020000, so that unit gives 1 while 500e0ec000040000, written without the 0x
    // prefix, gives 0 on the same appliance. In the same way revision 020A on unitB gives 1 for
    // the whole chain and for unitB, but 0 for its neighbour. An unknown or malformed address
    // gives 2, so it cannot be mistaken for a finding.
    const std::vector<Case> cases = {
        {"links of a fully cabled multipath chain", "u08-multipath.json", "", "", {"check", "links"}, 0},
        {"links of a unit with an open upstream port mid-chain",
         "faults/u15-single-upstream.json",
         "",
         "",
         {"check", "links", "0x500e0ec000020000"},
         1},
        {"links of the last unit",
         "faults/u15-single-upstream.json",
         "",
         "",
         {"check", "links", "500e0ec000040000"},
         0},
        {"links of an enclosure that does not exist",
         "faults/u15-single-upstream.json",
         "",
         "",
         {"check", "links", "0x1234"},
         2},
        {"links: not a SAS address", "faults/u15-single-upstream.json", "", "", {"check", "links", "zz"}, 2},
        {"firmware all current", "faults/u01-single-link-head.json", "", "", {"check", "firmware"}, 0},
        {"firmware outdated on one unit",
         "faults/u01-single-link-head.json",
         "unitB",
         "020A",
         {"check", "firmware"},
         1},
        {"firmware of the outdated unit alone",
         "faults/u01-single-link-head.json",
         "unitB",
         "020A",
         {"check", "firmware", "0x500e0ec000030000"},
         1},
        {"firmware of the current unit alone",
         "faults/u01-single-link-head.json",
         "unitB",
         "020A",
         {"check", "firmware", "0x500e0ec000020000"},
         0},
        {"firmware of an enclosure that does not exist",
         "faults/u01-single-link-head.json",
         "",
         "",
         {"check", "firmware", "0x1234"},
         2},
        {"firmware: not a SAS address", "faults/u01-single-link-head.json", "", "", {"check", "firmware", "zz"}, 2},
        {"host ports of a head on its own expander", "faults/u01-single-link-head.json", "", "", {"check", "hosts"}, 0},
        {"host ports of a pseudo head cannot be checked",
         "faults/u15-single-upstream.json",
         "",
         "",
         {"check", "hosts"},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        build(c.example, c.expander, c.rev);
        EXPECT_EQ(run_talvsas(c.args).status, c.status);
    }
}

// The host side of a chain that starts at an adapter without a catalogue row.
TEST_F(ListCli, CheckHostsOfAChainOnAnUncataloguedAdapter) {
    for (bool both : {true, false}) {
        SCOPED_TRACE(both ? "both upstream ports on the adapter" : "second upstream port uncabled");
        talvsim::Topology t;
        t.add_host("hba", "SAS9200-8e");
        t.add_enclosure("u1", 6);
        t.cable("hba port 1", "u1 port 1");
        // Leaving this cable out opens the unit's second upstream port, which alone moves the
        // status from 0 to 1.
        if (both) t.cable("hba port 2", "u1 port 2");
        build(t);
        EXPECT_EQ(run_talvsas({"check", "hosts"}).status, both ? 0 : 1);
    }
}

}  // namespace
