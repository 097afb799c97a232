// talvsas list and talvsas check on example appliances: output and exit status.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "talvsim.h"
#include "talvtest.h"

namespace {

class ListCli : public talvtest::RootedTest {
public:
    void build(const std::string &example, const std::string &overrideExpander = "", const std::string &rev = "") {
        try {
            talvsim::Topology t = talvsim::load_topology_file(std::string(TALV_SOURCE_DIR) + "/examples/" + example);
            if (!overrideExpander.empty()) {
                talvsim::Override &o = t.add_override();
                o.expander = overrideExpander;
                o.product_rev = rev;
            }
            build(t);
        } catch (const talvsim::Error &e) {
            FAIL() << e.what();
        }
    }
    void build(const talvsim::Topology &t) {
        try {
            talvsim::build(t, root(), {.force = true});
        } catch (const talvsim::Error &e) {
            FAIL() << e.what();
        }
    }

    // Runs the tool; its standard output, and the exit status in status_.
    std::string run(const std::string &args) {
        const char *bin = getenv("TALV_BIN_DIR");
        std::string dir = bin != nullptr ? bin : TALV_BINARY_DIR "/bin";
        std::string cmd = "'" + dir + "/talvsas' --root '" + root() + "' " + args + " 2>/dev/null";
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr) return "";
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        int st = pclose(p);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return out;
    }
    int status_ = -1;
};

TEST_F(ListCli, ListShowsTheOrderedChain) {
    build("u08-multipath.json");
    nlohmann::json out = nlohmann::json::parse(run("--json list"), nullptr, false);
    ASSERT_EQ(status_, 0);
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
    std::string table = run("list");
    EXPECT_EQ(status_, 0);
    EXPECT_NE(table.find("Talvoryn-U08"), std::string::npos);
    EXPECT_NE(table.find("all links valid: yes"), std::string::npos);
}

TEST_F(ListCli, CheckExitStatus) {
    struct Case {
        const char *what;
        const char *example;
        const char *expander;  // product_rev override target, "" none
        const char *rev;
        const char *args;
        int status;
    };
    const std::vector<Case> cases = {
        {"links of a fully cabled multipath chain", "u08-multipath.json", "", "", "check links", 0},
        {"links of a unit with an open upstream port mid-chain", "u15-dual-link.json", "", "", "check links 0x500e0ec000020000", 1},
        {"links of the last unit", "u15-dual-link.json", "", "", "check links 500e0ec000040000", 0},
        {"links of an enclosure that does not exist", "u15-dual-link.json", "", "", "check links 0x1234", 2},
        {"links: not a SAS address", "u15-dual-link.json", "", "", "check links zz", 2},
        {"firmware all current", "u01-cache-head.json", "", "", "check firmware", 0},
        {"firmware outdated on one unit", "u01-cache-head.json", "unitB", "020A", "check firmware", 1},
        {"firmware of the outdated unit alone", "u01-cache-head.json", "unitB", "020A", "check firmware 0x500e0ec000030000", 1},
        {"firmware of the current unit alone", "u01-cache-head.json", "unitB", "020A", "check firmware 0x500e0ec000020000", 0},
        {"firmware of an enclosure that does not exist", "u01-cache-head.json", "", "", "check firmware 0x1234", 2},
        {"firmware: not a SAS address", "u01-cache-head.json", "", "", "check firmware zz", 2},
        {"host ports of a head on its own expander", "u01-cache-head.json", "", "", "check hosts", 0},
        {"host ports of a pseudo head cannot be checked", "u15-dual-link.json", "", "", "check hosts", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        build(c.example, c.expander, c.rev);
        run(c.args);
        EXPECT_EQ(status_, c.status);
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
        run("check hosts");
        EXPECT_EQ(status_, both ? 0 : 1);
    }
}

}  // namespace
