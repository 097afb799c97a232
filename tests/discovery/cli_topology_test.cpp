// talvsas hosts and talvsas expanders on a laid-out appliance.
#include <stdio.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "talvtest.h"
#include "tree.h"

namespace {

class TopologyCli : public talvtest::RootedTest {
protected:
    // Runs the tool with the global --json option; its standard output parsed.
    nlohmann::json run(const std::string &verb) {
        const char *bin = getenv("TALV_BIN_DIR");
        std::string dir = bin != nullptr ? bin : TALV_BINARY_DIR "/bin";
        std::string cmd = "'" + dir + "/talvsas' --root '" + root() + "' --json " + verb;
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr) return nullptr;
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        status_ = pclose(p);
        return nlohmann::json::parse(out, nullptr, false);
    }
    int status_ = -1;
};

TEST_F(TopologyCli, HostsShowBoardIdFirmwareAddressAndExtension) {
    discoverytest::Tree tree(root());
    tree.hw_version("U16-j\n");
    tree.host(3, "0000:00:01.0", "TALVK16-12i4e_1\n");
    tree.host(4, "0000:00:1c.0", "TALVK16-12i4e_2\n");
    write_file("/etc.defaults/extensionPorts", "0000:00:1c.0\n");

    nlohmann::json hosts = run("hosts");
    ASSERT_EQ(status_, 0);
    ASSERT_TRUE(hosts.is_array()) << hosts;
    ASSERT_EQ(hosts.size(), 2u);
    struct Want {
        const char *host;
        const char *board;
        int hbaId;
        unsigned long long address;
        bool extension;
    };
    const Want want[] = {
        {"host3", "TALVK16-12i4e_1", 9, discoverytest::Tree::host_address(3), false},
        {"host4", "TALVK16-12i4e_2", 10, discoverytest::Tree::host_address(4), true},
    };
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(want[i].host);
        const nlohmann::json &h = hosts[i];
        EXPECT_EQ(h["host"], want[i].host);
        EXPECT_EQ(h["boardName"], want[i].board);
        EXPECT_EQ(h["hbaId"], want[i].hbaId);
        EXPECT_EQ(h["firmware"], "16.00.01.00");
        char address[32];
        snprintf(address, sizeof address, "0x%016llx", want[i].address);
        EXPECT_EQ(h["sasAddress"], address);
        EXPECT_EQ(h["pciExtension"], want[i].extension);
    }
}

TEST_F(TopologyCli, NoHostAdapters) {
    talvtest::make_dirs(path("/sys/class"));
    nlohmann::json hosts = run("hosts");
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(hosts, nlohmann::json::array());
}

TEST_F(TopologyCli, ExpandersShowIdsAddressAndUpperDevice) {
    discoverytest::Tree tree(root());
    tree.hw_version("U05\n");
    tree.host(6, "0000:00:01.0");
    tree.expander("expander-6:0", "host6", "Talvoryn", "U04             ", 0x500605b000001000ULL);
    tree.expander("expander-6:1", "expander-6:0", "Talvoryn", "U23_S2", 0x500605b000002000ULL);
    tree.expander("expander-6:2", "host6", "LSI     ", "SAS3x40", 0x500605b000003000ULL);

    nlohmann::json expanders = run("expanders");
    ASSERT_EQ(status_, 0);
    ASSERT_TRUE(expanders.is_array()) << expanders;
    ASSERT_EQ(expanders.size(), 3u);
    struct Want {
        const char *name;
        const char *model;
        int master;
        int slave;
        const char *address;
        const char *upper;
    };
    const Want want[] = {
        {"expander-6:0", "Talvoryn-U04", 5, 0, "0x500605b000001000", "host6"},
        {"expander-6:1", "Talvoryn-U23_S2", 0, 19, "0x500605b000002000", "expander-6:0"},
        {"expander-6:2", "LSI-SAS3x40", 0, 0, "0x500605b000003000", "host6"},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(want[i].name);
        const nlohmann::json &e = expanders[i];
        EXPECT_EQ(e["name"], want[i].name);
        EXPECT_EQ(e["model"], want[i].model);
        EXPECT_EQ(e["masterId"], want[i].master);
        EXPECT_EQ(e["slaveId"], want[i].slave);
        EXPECT_EQ(e["sasAddress"], want[i].address);
        EXPECT_EQ(e["upperDevice"], want[i].upper);
    }
}

}  // namespace
