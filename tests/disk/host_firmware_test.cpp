// The host adapter firmware check against the catalogue's expected versions.
#include <string>
#include <vector>

#include "../discovery/log_match.h"
#include "disk_fixture.h"
#include "oom.h"

namespace {

using discoverytest::has_line;
using disktest::DiskTest;

// Runs the host adapter firmware check over simulated U15 appliances and compares its return code:
// 0 for no mismatch, 1 for a mismatch and -1 when memory runs out. Each test gives the adapters as
// board and version pairs, lets the fixture build the tree, and may then remove a version file
// before it calls the check. Where the log matters it is cleared just before the call, so that the
// lines found under the unit name below belong to that call.
constexpr const char *kUnit = "enclosure_direct_host_firmware_check";

class HostFirmware : public DiskTest {
protected:
    // A U15 appliance with the adapters given as (board, version_fw text); host numbers from 1.
    void appliance(const std::vector<std::pair<std::string, std::string>> &hosts) {
        talvsim::Topology t;
        t.appliance.hw_version = "U15";
        for (size_t i = 0; i < hosts.size(); ++i) {
            // The label, the host number and the override path all use i + 1, so each version text
            // ends up on the host that carries its board: the first pair is hba1, host1.
            talvsim::Host &h = t.add_host("hba" + std::to_string(i + 1), hosts[i].first);
            h.host_no = static_cast<int>(i + 1);
            talvsim::Override &o = t.add_override();
            o.write = "/sys/class/scsi_host/host" + std::to_string(i + 1) + "/version_fw";
            o.content = hosts[i].second;
        }
        build(t);
    }
};

TEST_F(HostFirmware, VersionsAgainstTheCatalogue) {
    // The catalogue expects 12.00.00.00 on the SAS9300 boards.
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> hosts;
        int want;
    } cases[] = {
        {"the expected version", {{"SAS9300-8i_1", "12.00.00.00\n"}}, 0},
        {"the expected version and a suffix", {{"SAS9300-8i_1", "12.00.00.00-IT\n"}}, 0},
        {"a different number", {{"SAS9300-8i_1", "12.00.01.00\n"}}, 1},
        {"a shorter version", {{"SAS9300-8i_1", "12.00\n"}}, 1},
        {"every adapter fine", {{"SAS9300-8i_1", "12.00.00.00\n"}, {"SAS9300-8e_0", "12.00.00.00\n"}}, 0},
        {"the second adapter differs", {{"SAS9300-8i_1", "12.00.00.00\n"}, {"SAS9300-8e_0", "11.00.00.00\n"}}, 1},
        {"only an uncatalogued adapter", {{"FOREIGN-8e", "01.00.00.00\n"}}, 0},
        {"an uncatalogued adapter is ignored", {{"FOREIGN-8e", "01.00.00.00\n"}, {"SAS9300-8i_2", "12.00.00.00\n"}}, 0},
        {"no adapter at all", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        appliance(c.hosts);
        EXPECT_EQ(TALVEnclosureHostControllerFirmwareCheck(), c.want);
    }
}

TEST_F(HostFirmware, AMissingVersionFileIsLoggedAndSkipped) {
    for (const char *second : {"12.00.00.00\n", "13.00.00.00\n"}) {
        SCOPED_TRACE(second);
        appliance({{"SAS9300-8i_1", "12.00.00.00\n"}, {"SAS9300-8i_2", second}});
        talvtest::remove_tree(path("/sys/class/scsi_host/host1/version_fw"));
        clear_log();
        EXPECT_EQ(TALVEnclosureHostControllerFirmwareCheck(), second[1] == '2' ? 0 : 1);
        EXPECT_TRUE(has_line(log_text(), kUnit, "Fail to read from /sys/class/scsi_host/host1/version_fw"))
            << log_text();
        EXPECT_TRUE(has_line(log_text(), kUnit, "Fail to get controller firmware version of host1")) << log_text();
    }
}

TEST_F(HostFirmware, TheWalkStopsAtTheFirstMismatch) {
    appliance({{"SAS9300-8i_1", "11.00.00.00\n"}, {"SAS9300-8i_2", "12.00.00.00\n"}});
    // The second adapter's file would be logged if it were read.
    talvtest::remove_tree(path("/sys/class/scsi_host/host2/version_fw"));
    clear_log();
    EXPECT_EQ(TALVEnclosureHostControllerFirmwareCheck(), 1);
    EXPECT_FALSE(log_contains("host2")) << log_text();
}

TEST_F(HostFirmware, OutOfMemoryFailsTheCheck) {
    // The mismatch sits on the second adapter, so a completed run gets past the first one and
    // returns 1. That keeps it apart from the -1 expected of each run that lacks memory.
    appliance({{"SAS9300-8i_1", "12.00.00.00\n"}, {"SAS9300-8e_0", "11.00.00.00\n"}});
    warm_logger();
    talvtest::run_out_of_memory({
        .call = [] { return TALVEnclosureHostControllerFirmwareCheck(); },
        .failed = [](long, int rc) { EXPECT_EQ(rc, -1); },
        .succeeded = [](int rc) { EXPECT_EQ(rc, 1); },
        .success = 1,
    });
}

}  // namespace
