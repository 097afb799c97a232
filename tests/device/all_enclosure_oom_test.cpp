// The calls that enumerate for themselves and act on every enclosure, and the serial number
// rebuild, with their allocations failing one after the other: each failure is reported, nothing
// is left behind, and a failed rebuild keeps the old cache.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include "appliances.h"
#include "oom.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

constexpr char kCache[] = TALV_PATH_SN_CACHE;
constexpr char kTemp[] = TALV_PATH_SN_CACHE_TMP;

// A failed run: -1, and the error of the allocation that failed.
void failed_for_memory(int rc) {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
}

class AllEnclosureOomTest : public talvtest::RootedTest {
protected:
    // A head with its own expander and two disks, one expansion unit with one disk behind it:
    // every road of the calls, in as few allocations as a real enumeration takes.
    void build_small() {
        talvsim::Topology t;
        t.appliance.hw_version = "U07";
        t.add_host("hba0", "SAS9200-8e");
        t.add_enclosure("head", 7).disk(1).disk(2);
        t.add_enclosure("unit1", 3).disk(1).serial = "TLVC00SN01";
        t.cable("hba0 phys 0-7", "head phys 0-7").cable("head port 1", "unit1 port 1");
        built_ = talvtest::build_appliance(t, root());
        // The first log line of a process sets up the system logger once: not a leak of any call.
        EXPECT_EQ(TALVEnclosureListEnum(nullptr), -1);
    }
    std::string node(const std::string &label) const { return built_.ses_nodes.at(label).at(0); }
    bool exists(const char *kpath) const { return ::access(path(kpath).c_str(), F_OK) == 0; }

    talvsim::BuildResult built_;
};

TEST_F(AllEnclosureOomTest, DiskPowerOverEveryEnclosure) {
    build_small();
    long made = talvtest::run_out_of_memory({
        .call = [] { return TALVEnclosureAllDiskPowerSet(1, 0); },
        .failed = [](long, int rc) { failed_for_memory(rc); },
    });
    EXPECT_GT(made, 0);
    EXPECT_TRUE(log_contains("Non-expander-disk-power-control model, skip sequential disk power control"))
        << "the children ran once enumeration succeeded";
}

TEST_F(AllEnclosureOomTest, PowerOffTask) {
    build_small();
    long made = talvtest::run_out_of_memory({
        .call = [] { return TALVEnclosurePowerOffTaskMarrowfen(); },
        .failed = [](long, int rc) { failed_for_memory(rc); },
        .succeeded =
            [this](int) {
                EXPECT_NE(read_file("/dev/" + node("unit1.1")).find("power_off=1\n"), std::string::npos);
                EXPECT_EQ(read_file("/dev/" + node("head.1")).find("power_off"), std::string::npos);
            },
    });
    EXPECT_GT(made, 0);
}

TEST_F(AllEnclosureOomTest, HeadUnitLeds) {
    build_small();
    const std::string head = "/dev/" + node("head.1");
    long made = talvtest::run_out_of_memory({
        .call = [] { return TALVEnclosureDiskLedSetHostAll(2); },
        .failed = [](long, int rc) { failed_for_memory(rc); },
        .succeeded = [&](int) { EXPECT_NE(read_file(head).find("led.12=2\n"), std::string::npos); },
    });
    EXPECT_GT(made, 0);
    made = talvtest::run_out_of_memory({
        .call = [] { return TALVEnclosureDiskLedSetHostSingle(4, 1); },
        .failed = [](long, int rc) { failed_for_memory(rc); },
        .succeeded = [&](int) { EXPECT_NE(read_file(head).find("led.4=1\n"), std::string::npos); },
    });
    EXPECT_GT(made, 0);
}

TEST_F(AllEnclosureOomTest, SerialNumberRebuildKeepsTheOldCacheUntilItSucceeds) {
    build_small();
    const std::string old = "old=\"cache\"\n";
    long made = talvtest::run_out_of_memory({
        .call =
            [&] {
                write_file(kCache, old);
                TALVEnclosureSnCacheUpdate();
                return read_file(kCache) != old ? 0 : -1;
            },
        .failed =
            [&](long, int) {
                EXPECT_EQ(read_file(kCache), old) << "nothing half-written";
                EXPECT_FALSE(exists(kTemp));
            },
        .succeeded =
            [&](int) {
                std::string text = read_file(kCache);
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
                EXPECT_NE(text.find("_chassis_sn=\"TLVC00SN01\"\n"), std::string::npos) << text;
                EXPECT_FALSE(exists(kTemp));
            },
    });
    EXPECT_GT(made, 0);
}

}  // namespace
