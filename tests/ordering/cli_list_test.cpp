// talvsas list and talvsas check on example appliances: output and exit status.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "appliances.h"
#include "talvtest.h"

namespace {

class ListCli : public talvtest::RootedTest {
public:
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

TEST_F(ListCli, ListShowsTheOrderedChain) {
    build("u08-multipath.json");
    talvtest::ProgramResult r = run_talvsas({"--json", "list"});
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
    EXPECT_TRUE(out["enclosures"][0]["index"].is_null());
    EXPECT_EQ(out["enclosures"][1]["index"], 1);
    EXPECT_EQ(out["enclosures"][2]["index"], 2);
    EXPECT_EQ(out["enclosures"][1]["disks"], 12);
    EXPECT_EQ(out["enclosures"][1]["slots"], 12);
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
    struct Case {
        const char *what;
        const char *example;
        const char *faultyMap;  // written into both copies of an index record first, "" none
        std::vector<std::string> leftOut;
        std::vector<std::pair<std::string, int>> badLinks;
        const char *verdictLine;
        int checkStatus;  // of "check links"
    };
    const std::vector<Case> cases = {
        {"a unit offered a taken index is left out, its far ports marked bad", "u08-multipath.json", "002000000",
         {"0x500e0ec000030000"}, {{"0x500e0ec000020000", 3}, {"0x500e0ec000020000", 4}},
         "verdict: problem, left out of the chain: 0x500e0ec000030000; bad links: 0x500e0ec000020000 port 3 "
         "0x500e0ec000020000 port 4\n",
         1},
        {"an open upstream port mid-chain", "u15-dual-link.json", "", {}, {{"0x500e0ec000020000", 2}},
         "verdict: problem, bad links: 0x500e0ec000020000 port 2\n", 1},
        {"a complete chain", "u08-multipath.json", "", {}, {},
         "verdict: ok, every discovered enclosure is in the chain and every link is good\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        build(c.example);
        if (*c.faultyMap != '\0') {
            const std::string record = std::string("[Faulty_Section]\nfaulty_map=") + c.faultyMap + "\n";
            write_file("/run/talvsas/enclosure_index_record_cache", record);
            write_file("/var/lib/talvsas/enclosure_index_record", record);
        }
        talvtest::ProgramResult r = run_talvsas({"--json", "list"});
        ASSERT_EQ(r.status, 0) << r.err;
        nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(out.is_object()) << r.out;
        EXPECT_EQ(out["walkStoppedByBadLink"], false);
        EXPECT_EQ(out["verdict"]["ok"], c.leftOut.empty() && c.badLinks.empty());
        EXPECT_EQ(out["verdict"]["leftOut"].get<std::vector<std::string>>(), c.leftOut);
        std::vector<std::pair<std::string, int>> bad;
        for (const auto &b : out["verdict"]["badLinks"]) bad.push_back({b["unique"], b["port"]});
        EXPECT_EQ(bad, c.badLinks);

        r = run_talvsas({"list"});
        EXPECT_NE(r.out.find("walk stopped by a bad link: no\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.verdictLine), std::string::npos) << r.out;

        r = run_talvsas({"check", "links"});
        EXPECT_EQ(r.status, c.checkStatus) << r.out;
        EXPECT_NE(r.out.find(c.verdictLine), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("all links valid"), std::string::npos) << r.out;
    }
}

// A --root that names no folder runs against nothing: refused with one line.
TEST_F(ListCli, RootThatIsNoFolderIsRefused) {
    write_file("/a-file", "x\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {path("/missing"), "talvsas: --root " + path("/missing") + ": no such folder\n"},
        {path("/a-file"), "talvsas: --root " + path("/a-file") + ": not a folder\n"},
        {"", "talvsas: --root : no such folder\n"},
    };
    for (const auto &[dir, err] : cases) {
        SCOPED_TRACE(dir);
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
    const std::vector<Case> cases = {
        {"links of a fully cabled multipath chain", "u08-multipath.json", "", "", {"check", "links"}, 0},
        {"links of a unit with an open upstream port mid-chain", "u15-dual-link.json", "", "", {"check", "links", "0x500e0ec000020000"}, 1},
        {"links of the last unit", "u15-dual-link.json", "", "", {"check", "links", "500e0ec000040000"}, 0},
        {"links of an enclosure that does not exist", "u15-dual-link.json", "", "", {"check", "links", "0x1234"}, 2},
        {"links: not a SAS address", "u15-dual-link.json", "", "", {"check", "links", "zz"}, 2},
        {"firmware all current", "u01-cache-head.json", "", "", {"check", "firmware"}, 0},
        {"firmware outdated on one unit", "u01-cache-head.json", "unitB", "020A", {"check", "firmware"}, 1},
        {"firmware of the outdated unit alone", "u01-cache-head.json", "unitB", "020A", {"check", "firmware", "0x500e0ec000030000"}, 1},
        {"firmware of the current unit alone", "u01-cache-head.json", "unitB", "020A", {"check", "firmware", "0x500e0ec000020000"}, 0},
        {"firmware of an enclosure that does not exist", "u01-cache-head.json", "", "", {"check", "firmware", "0x1234"}, 2},
        {"firmware: not a SAS address", "u01-cache-head.json", "", "", {"check", "firmware", "zz"}, 2},
        {"host ports of a head on its own expander", "u01-cache-head.json", "", "", {"check", "hosts"}, 0},
        {"host ports of a pseudo head cannot be checked", "u15-dual-link.json", "", "", {"check", "hosts"}, 2},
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
        if (both) t.cable("hba port 2", "u1 port 2");
        build(t);
        EXPECT_EQ(run_talvsas({"check", "hosts"}).status, both ? 0 : 1);
    }
}

}  // namespace
