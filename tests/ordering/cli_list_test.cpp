// talvsas list and talvsas check on example appliances: output and exit status.
#include <nlohmann/json.hpp>
#include <string>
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
    EXPECT_EQ(out["allLinksValid"], true);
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
    EXPECT_NE(table.find("all links valid: yes"), std::string::npos);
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
