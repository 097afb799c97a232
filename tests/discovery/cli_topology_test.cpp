// talvsas hosts and talvsas expanders on a virtual appliance.
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "appliance.h"

namespace {

// Runs the talvsas program's hosts and expanders commands on appliances laid out under the test's
// root and compares the parsed JSON as a whole with the expected values. Each test describes a
// topology, builds it and calls run(), which leaves the exit status and raw output in members for
// the assertions that follow. Expander names, device nodes and addresses come from the build
// result; hex() writes an address the way the tool prints it, 0x and sixteen lowercase digits.
std::string hex(unsigned long long v) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%016llx", v);
    return buf;
}

class TopologyCli : public discoverytest::ApplianceTest {
protected:
    // Runs the tool; its standard output parsed (discarded when it is no JSON), kept in text_.
    nlohmann::json run(const std::vector<std::string> &args) {
        talvtest::ProgramResult r = run_talvsas(args);
        status_ = r.status;
        text_ = r.out;
        // The false turns parse exceptions off, so the plain table can pass through here too. Only
        // a JSON result may be indexed by key: on a discarded value that would throw.
        return nlohmann::json::parse(r.out, nullptr, false);
    }
    int status_ = -1;
    std::string text_;
};

TEST_F(TopologyCli, HostsShowBoardIdFirmwareAddressAndExtension) {
    talvsim::Topology t;
    // The suffix must be cut before the lookup: ids 9 and 10 below are those of the two boards on
    // a plain U16.
    t.appliance.hw_version = "U16-j";
    talvsim::Host &a = t.add_host("a", "TALVK16-12i4e_1");
    a.host_no = 3;
    a.firmware = "16.00.01.00";
    a.sas_address = 0x500605b000a10000ULL;
    talvsim::Host &b = t.add_host("b", "TALVK16-12i4e_2");
    b.host_no = 4;
    b.firmware = "16.00.02.00";
    b.sas_address = 0x500605b000a20000ULL;
    b.extension = true;
    build(t);

    nlohmann::json hosts = run({"--json", "hosts"})["hosts"];
    ASSERT_EQ(status_, 0);
    ASSERT_TRUE(hosts.is_array()) << text_;
    ASSERT_EQ(hosts.size(), 2u) << text_;
    const nlohmann::json want = nlohmann::json::parse(R"([
        {"name": "host3", "boardName": "TALVK16-12i4e_1", "hbaId": 9, "firmware": "16.00.01.00",
         "sasAddress": "0x500605b000a10000", "pciExtension": false},
        {"name": "host4", "boardName": "TALVK16-12i4e_2", "hbaId": 10, "firmware": "16.00.02.00",
         "sasAddress": "0x500605b000a20000", "pciExtension": true}])");
    EXPECT_EQ(hosts, want);

    // The same facts as a table, one line per adapter under the header.
    run({"hosts"});
    EXPECT_EQ(status_, 0);
    EXPECT_NE(text_.find("HOST"), std::string::npos) << text_;
    EXPECT_NE(text_.find("host4  TALVK16-12i4e_2  10"), std::string::npos) << text_;
}

// A machine without SAS host adapters says so: a problem of the machine (exit 1), not an empty
// table that reads as all well.
TEST_F(TopologyCli, NoHostAdapters) {
    talvsim::Topology t;
    build(t);
    EXPECT_EQ(run({"--json", "hosts"})["error"], "no SAS host adapters found");
    EXPECT_EQ(status_, 1);
    run({"hosts"});
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(text_, "none\n");
}

TEST_F(TopologyCli, ExpandersShowEveryClassEntry) {
    talvsim::Topology t;
    t.appliance.hw_version = "U05";
    t.add_host("hba", "SAS9300-8e_0").host_no = 6;
    t.add_enclosure("unitA", 2);
    t.add_enclosure("unitB", 2);
    t.add_enclosure("unitC", 2);
    t.cable("hba port 1", "unitA port 1");
    t.cable("unitA port 3", "unitB port 1");
    t.cable("unitA port 4", "unitC port 1");
    t.add_override().expander = "unitA";
    t.overrides.back().product_id = "U04             ";
    t.add_override().expander = "unitB";
    t.overrides.back().product_id = "U23_S2";
    t.add_override().expander = "unitC";
    t.overrides.back().vendor_id = "XYZCORP ";
    t.overrides.back().product_id = "SAS3x40";
    t.overrides.back().ses_target = false;
    talvsim::BuildResult r = build(t);

    nlohmann::json expanders = run({"--json", "expanders"})["expanders"];
    ASSERT_EQ(status_, 0);
    ASSERT_TRUE(expanders.is_array()) << text_;
    auto x = [&](const char *unit) { return r.expanders.at(unit).at(0); };
    nlohmann::json want = nlohmann::json::array();
    want.push_back({{"name", x("unitA.1")},
                    {"model", "Talvoryn-U04"},
                    {"masterId", 5},
                    {"slaveId", 0},
                    {"sasAddress", hex(r.addresses.at("unitA.1"))},
                    {"devNode", r.ses_nodes.at("unitA.1").at(0)},
                    {"upperDevice", "host6"}});
    want.push_back({{"name", x("unitB.1")},
                    {"model", "Talvoryn-U23_S2"},
                    {"masterId", 0},
                    {"slaveId", 19},
                    {"sasAddress", hex(r.addresses.at("unitB.1"))},
                    {"devNode", r.ses_nodes.at("unitB.1").at(0)},
                    {"upperDevice", x("unitA.1")}});
    want.push_back({{"name", x("unitC.1")},
                    {"model", "XYZCORP-SAS3x40"},
                    {"masterId", 0},
                    {"slaveId", 0},
                    {"sasAddress", hex(r.addresses.at("unitC.1"))},
                    {"devNode", nullptr},
                    {"upperDevice", x("unitA.1")}});
    std::sort(want.begin(), want.end(),
              [](const nlohmann::json &l, const nlohmann::json &r) { return l["name"] < r["name"]; });
    EXPECT_EQ(expanders, want);
}

}  // namespace
