// Which enclosure holds a disk, by display name: live while the disk is present, from the list
// snapshot once it has been pulled.
#include <syslog.h>

#include <string>
#include <vector>

#include "../discovery/log_match.h"
#include "disk/display_name.h"
#include "disk_fixture.h"
#include "oom.h"
#include "sleep_probe.h"
#include "state_paths.h"
#include "timing.h"

namespace {

using discoverytest::has_line;
using disktest::DiskTest;

constexpr const char *kUnit = "enclosure_model_get_by_dev";
constexpr const char *kMapping = TALV_PATH_ID_MAPPING;

TEST(DisplayName, MakerPrefixStrippedInAnyCase) {
    struct Case {
        const char *model;
        const char *want;
    } cases[] = {
        {"Talvoryn-U06", "U06"},          {"talvoryn-U06", "U06"},
        {"TALVORYN-U06", "U06"},          {"tAlVoRyN-U_21", "U_21"},
        {"Other-U06", "Other-U06"},       {"Talvoryn_U06", "Talvoryn_U06"},
        {"Talvoryn", "Talvoryn"},         {"Talvoryn-", ""},
        {"AIC 12G-4U60", "AIC 12G-4U60"}, {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_STREQ(talv::disk::without_maker_prefix(c.model), c.want);
    }
}

class EnclosureLookup : public DiskTest {
protected:
    // The sleep watcher is removed before the base class cleans up, because a test may have given
    // it a callback that captures the fixture.
    void TearDown() override {
        sleeptest::unwatch();
        DiskTest::TearDown();
    }
    // A U15 head (one disk on an internal adapter) and, behind the external adapter, unit A (model
    // 6, its slot 3 holding sas12) with unit B behind it (slot 1). The mapping file names unit A 1
    // and unit B 2, as the ID mapping publishes them.
    void appliance(bool mapped = true) {
        talvsim::Topology t;
        t.appliance.hw_version = "U15";
        t.add_host("int", "SAS9300-8i_2").host_no = 2;
        t.add_host("ext", "SAS9300-8e_0").host_no = 6;
        t.add_enclosure("head", 15).disk(1);
        // The fixed id makes this disk sas12 on every run, so the tests can name it literally.
        t.add_enclosure("unitA", 6).disk(3).disks[0].id = 12;
        t.add_enclosure("unitB", 6).disk(1);
        t.cable("ext port 1", "unitA port 1").cable("unitA port 3", "unitB port 1");
        build(t);
        if (mapped) {
            map("unitA", "1");
            map("unitB", "2");
        }
    }
    // Creates the file when it is missing or empty, then sets one key and leaves the entries of
    // other units alone. Also called from inside a pause, to publish an ID while a lookup waits.
    void map(const std::string &label, const std::string &id) {
        if (read_file(kMapping).empty()) write_file(kMapping, "");
        ASSERT_EQ(TLIBCFileSetKeyValue(kMapping, key(label).c_str(), id.c_str(), 0), 0);
    }
    // The mapping is keyed by the unit's first SES node, found under the label with ".1" added:
    // "unitA" is looked up as "unitA.1".
    std::string key(const std::string &label) const { return "/dev/" + built_.ses_nodes.at(label + ".1").front(); }

    // Both lookups of one device: rc and name of each.
    struct Names {
        // -9 is neither of the results the tests expect, 0 or -1, so a code that was never set
        // stands out.
        int rc = -9, rcWithout = -9;
        std::string name, without;
    };
    // Each call gets its own prefilled buffer, so a name written by one cannot hide that the other
    // failed, and a failed call can be seen to leave its buffer alone.
    static Names lookup(const std::string &dev) {
        Names n;
        char a[64] = "unchanged";
        char b[64] = "unchanged";
        n.rc = TALVEnclosureGetByDev(dev.c_str(), a, sizeof a);
        n.rcWithout = TALVEnclosureGetByDevWithoutIndex(dev.c_str(), b, sizeof b);
        n.name = a;
        n.without = b;
        return n;
    }
    // One wait between two looks into the mapping, 2000 microseconds before scaling. The expected
    // pauses are compared exactly, so this has to be scaled as the lookup scales its own wait.
    static std::uint64_t mapping_pause_us() { return talv::scaled_us(2000); }
};

TEST_F(EnclosureLookup, LiveNames) {
    appliance();
    const std::string head = disk("head slot 1");
    const std::string b1 = disk("unitB slot 1");
    ASSERT_EQ(disk("unitA slot 3"), "sas12");
    struct Case {
        std::string what;
        std::string dev;
        std::string name;
        std::string without;
    } cases[] = {
        {"head unit disk", "/dev/" + head, "U15", "U15"}, {"expansion unit disk", "/dev/sas12", "U06-1", "U06"},
        {"bare name", "sas12", "U06-1", "U06"},           {"partition", "/dev/sas12p2", "U06-1", "U06"},
        {"behind two expanders", b1, "U06-2", "U06"},
    };
    sleeptest::watch();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Names n = lookup(c.dev);
        EXPECT_EQ(n.rc, 0);
        EXPECT_EQ(n.rcWithout, 0);
        EXPECT_EQ(n.name, c.name);
        EXPECT_EQ(n.without, c.without);
    }
    EXPECT_TRUE(sleeptest::pauses().empty());

    // The head unit needs no mapping at all.
    talvtest::remove_tree(path(kMapping));
    EXPECT_EQ(lookup(head).name, "U15");
    EXPECT_TRUE(sleeptest::pauses().empty());

    // Cut to the buffer, terminated.
    char small[4];
    EXPECT_EQ(TALVEnclosureGetByDevWithoutIndex("sas12", small, sizeof small), 0);
    EXPECT_STREQ(small, "U06");
}

TEST_F(EnclosureLookup, PulledDisksComeFromTheSnapshot) {
    appliance();
    const std::string head = disk("head slot 1");
    const std::string b1 = disk("unitB slot 1");
    // Must come before the pulls: the snapshot keeps which disks each enclosure held and under
    // which ID.
    ASSERT_EQ(TALVEnclosureListShapShotUpdate(), 0);
    for (const std::string &d : {std::string("sas12"), b1, head}) talvsim::pull_disk(root(), d);
    // The mapping has been rebuilt since: the snapshot's own IDs count.
    talvtest::remove_tree(path(kMapping));

    struct Case {
        std::string what;
        std::string dev;
        std::string name;
    } cases[] = {
        {"device path", "/dev/sas12", "U06-1"},
        {"bare name", "sas12", "U06-1"},
        {"behind two expanders", b1, "U06-2"},
        {"head unit disk", "/dev/" + head, "U15"},
    };
    sleeptest::watch();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, so the message about falling back to the snapshot has to come from
        // this lookup.
        clear_log();
        Names n = lookup(c.dev);
        EXPECT_EQ(n.rc, 0);
        EXPECT_EQ(n.rcWithout, 0);
        // Both give the ID from the snapshot.
        EXPECT_EQ(n.name, c.name);
        EXPECT_EQ(n.without, c.name);
        // The log names the block folder, so a leading "/dev/" is dropped: /dev/sas12 is reported
        // as /sys/block/sas12.
        const std::string block = c.dev.rfind("/dev/", 0) == 0 ? c.dev.substr(5) : c.dev;
        EXPECT_TRUE(has_line(log_text(), kUnit, "Device not exist, try snap shot :/sys/block/" + block, LOG_INFO))
            << log_text();
    }
    EXPECT_TRUE(sleeptest::pauses().empty());

    // A device the snapshot never knew.
    clear_log();
    // The number in the name is what is searched for in the snapshot, here 77.
    Names n = lookup("sas77");
    EXPECT_EQ(n.rc, -1);
    EXPECT_EQ(n.name, "unchanged");
    EXPECT_NE(log_text().find("failed to find enclosure by disk id, even in snap shot :77["), std::string::npos)
        << log_text();
    // A name without a number gives disk id 0, which no slot holds.
    clear_log();
    EXPECT_EQ(lookup("/dev/nSas").rc, -1);
    EXPECT_NE(log_text().find("failed to find enclosure by disk id, even in snap shot :0["), std::string::npos)
        << log_text();
}

// The mapping is in place but does not help: with the disk gone only a snapshot could answer, and
// none has been taken. Both forms of the lookup fail and leave their buffers alone.
TEST_F(EnclosureLookup, APulledDiskWithoutSnapshotFails) {
    appliance();
    talvsim::pull_disk(root(), "sas12");
    clear_log();
    Names n = lookup("sas12");
    EXPECT_EQ(n.rc, -1);
    EXPECT_EQ(n.rcWithout, -1);
    EXPECT_EQ(n.name, "unchanged");
    EXPECT_NE(log_text().find(std::string(kUnit) + ":"), std::string::npos);
    EXPECT_NE(log_text().find("failed to find enclosure list in snap shot["), std::string::npos) << log_text();
}

TEST_F(EnclosureLookup, AMissingMappingEntryIsWaitedFor31Times) {
    appliance(false);
    // The file exists but lists another node, so each look misses on the key and not on a missing
    // file.
    write_file(kMapping, "/dev/sg99=\"4\"\n");
    sleeptest::watch();
    clear_log();
    char buf[64] = "unchanged";
    EXPECT_EQ(TALVEnclosureGetByDev("sas12", buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "unchanged");
    // All 31 waits have the same length, so a missing ID costs 31 × 2000 = 62000 microseconds
    // before scaling, and then the lookup gives up.
    EXPECT_EQ(sleeptest::pauses(), std::vector<std::uint64_t>(31, mapping_pause_us())) << "a pause after every miss";
    EXPECT_TRUE(has_line(log_text(), kUnit, "Get enclosure ID(" + key("unitA") + ") failed exceed max times"))
        << log_text();

    // The name without the ID never looks.
    sleeptest::watch();
    EXPECT_EQ(TALVEnclosureGetByDevWithoutIndex("sas12", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "U06");
    EXPECT_TRUE(sleeptest::pauses().empty());

    // The entry published while the lookup waits is found at the next lookup.
    write_file(kMapping, "");
    // The callback publishes the ID during the fifth pause. The look after it succeeds, so exactly
    // five pauses are recorded instead of 31.
    sleeptest::watch([this](int n) {
        if (n == 5) map("unitA", "3");
    });
    EXPECT_EQ(TALVEnclosureGetByDev("/dev/sas12", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "U06-3");
    EXPECT_EQ(sleeptest::pauses().size(), 5u);
}

TEST_F(EnclosureLookup, Failures) {
    appliance();
    char buf[64] = "unchanged";
    struct Case {
        const char *what;
        const char *dev;
        char *buf;
        int size;
    } cases[] = {
        {"no device", nullptr, buf, 64},
        {"no buffer", "sas12", nullptr, 64},
        {"empty buffer", "sas12", buf, 0},
        {"negative size", "sas12", buf, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both lookups have the same signature and must refuse the same arguments, so each row
        // runs through both.
        for (auto f : {TALVEnclosureGetByDev, TALVEnclosureGetByDevWithoutIndex}) {
            TLIBCErrSetEx(0, "", 0);
            EXPECT_EQ(f(c.dev, c.buf, c.size), -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        }
    }
    clear_log();
    // The arguments pass the first check here. The name with ".." is refused when the disk is
    // worked out, which shows in the log.
    EXPECT_EQ(TALVEnclosureGetByDev("/dev/../sas12", buf, sizeof buf), -1);
    EXPECT_TRUE(has_line(log_text(), kUnit, "Failed to get phyical disk of device /dev/../sas12")) << log_text();
    EXPECT_STREQ(buf, "unchanged");
}

TEST_F(EnclosureLookup, AForeignExpanderIsNoKnownEnclosure) {
    talvsim::Topology t;
    t.appliance.hw_version = "U15";
    t.add_host("ext", "SAS9300-8e_0").host_no = 6;
    t.add_enclosure("unitA", 6).disk(3);
    t.cable("ext port 1", "unitA port 1");
    // Unit A's expander reports a foreign vendor and product. The disk itself is present, so the
    // lookup fails at recognising the model and does not turn to the snapshot.
    talvsim::Override &o = t.add_override();
    o.expander = "unitA";
    o.vendor_id = "OTHERCO";
    o.product_id = "X1";
    build(t);
    clear_log();
    char buf[64];
    EXPECT_EQ(TALVEnclosureGetByDevWithoutIndex(disk("unitA slot 3").c_str(), buf, sizeof buf), -1);
    EXPECT_TRUE(has_line(log_text(), kUnit, "Unknown enclosure model ID")) << log_text();
}

TEST_F(EnclosureLookup, OutOfMemoryIsAFailure) {
    appliance();
    ASSERT_EQ(TALVEnclosureListShapShotUpdate(), 0);
    warm_logger();
    for (const char *dev : {"sas12", "pulled"}) {
        SCOPED_TRACE(dev);
        if (std::string(dev) == "pulled") talvsim::pull_disk(root(), "sas12");
        char buf[64];
        talvtest::run_out_of_memory({
            .call = [&] { return TALVEnclosureGetByDev("sas12", buf, sizeof buf); },
            .failed = [](long, int rc) { EXPECT_EQ(rc, -1); },
            .succeeded =
                [&](int rc) {
                    EXPECT_EQ(rc, 0);
                    EXPECT_STREQ(buf, "U06-1");
                },
        });
    }
}

}  // namespace
