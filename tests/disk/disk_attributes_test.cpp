// The SAS attributes of a disk: protocol, the phy, expander or host above it, the host and the
// nearest expander on its path, and an enclosure's disk ids with SATA disks hidden.
#include <string>
#include <vector>

#include "../discovery/log_match.h"
#include "disk_fixture.h"
#include "oom.h"

namespace {

using discoverytest::has_line;
using disktest::DiskTest;

class DiskAttributes : public DiskTest {};

// One appliance serves the whole table: each pass rewrites the same attribute file, so the call
// has to read it afresh. The codes are 1 for sata, 2 for smp, 3 for stp and 4 for ssp. The closing
// line feed may be missing, but a longer word, upper case, a leading blank or a list such as
// "sata, smp" gives 0.
TEST_F(DiskAttributes, ProtocolWordsAreComparedWhole) {
    build(chain());
    const std::string sas = disk("unitB slot 1");
    const std::string file = end_device_of(sas) + "/target_port_protocols";
    struct Case {
        const char *what;
        const char *text;
        int code;
    } cases[] = {
        {"ssp", "ssp\n", 4},
        {"sata", "sata\n", 1},
        {"smp", "smp\n", 2},
        {"stp", "stp\n", 3},
        {"without a line feed", "ssp", 4},
        {"upper case", "SSP\n", 0},
        {"upper case sata", "SATA\n", 0},
        {"longer word", "sspx\n", 0},
        {"longer sata word", "satadisk\n", 0},
        {"two protocols", "sata, smp\n", 0},
        {"leading blank", " ssp\n", 0},
        {"empty", "", 0},
        {"only a line feed", "\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(file, c.text);
        EXPECT_EQ(TALVEnclosureSASProtocolGet(sas.c_str()), c.code);
    }
}

// The device may come with or without /dev/ and may be a partition: "p2" after the SSP disk's name
// still gives the disk's 4. An unknown disk and a name with ".." give 0, the same code as a
// missing attribute file, so the result alone does not tell these apart.
TEST_F(DiskAttributes, ProtocolOfEveryDeviceForm) {
    build(chain());
    const std::string sata = disk("unitA slot 3");
    const std::string stp = disk("unitA slot 9");
    const std::string ssp = disk("unitB slot 1");
    const std::string head = disk("head slot 1");
    struct Case {
        std::string what;
        std::string dev;
        int code;
    } cases[] = {
        {"device path", "/dev/" + ssp, 4}, {"bare name", ssp, 4},
        {"partition", ssp + "p2", 4},      {"sata disk", sata, 1},
        {"stp disk", "/dev/" + stp, 3},    {"disk on a host port", head, 4},
        {"no such disk", "sas999", 0},     {"name climbing out", "/dev/../sas1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TALVEnclosureSASProtocolGet(c.dev.c_str()), c.code);
    }
    // Without its attribute file the protocol is unknown.
    talvtest::remove_tree(path(end_device_of(ssp) + "/target_port_protocols"));
    EXPECT_EQ(TALVEnclosureSASProtocolGet(ssp.c_str()), 0);
}

TEST_F(DiskAttributes, ProtocolOfNothingIsZeroWithBadParameter) {
    // Setting the error to 0 first shows that the bad parameter read below was set by this call
    // and is not left over from an earlier one.
    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(TALVEnclosureSASProtocolGet(nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    clear_log();
    // Not null, but nothing is left as a disk name once the prefix is taken off; the log line
    // tells this case from an unknown protocol.
    EXPECT_EQ(TALVEnclosureSASProtocolGet("/dev/"), 0);
    EXPECT_TRUE(has_line(log_text(), "enclosure_sas_protocol_get", "Failed to get phyical disk of device /dev/"))
        << log_text();
}

// Kind 0 asks for the phy, 1 for the expander and 2 for the host directly above the disk. Kinds 1
// and 2 do not search further up: a disk behind an expander fails for kind 2 although a host sits
// higher on its path. HostAndNearestExpander covers the call that does look that far.
TEST_F(DiskAttributes, PhyExpanderOrHostAboveADisk) {
    build(chain());
    const std::string a3 = disk("unitA slot 3");
    const std::string b1 = disk("unitB slot 1");
    const std::string head = disk("head slot 1");
    // Model 2 places slots 1-12 on phys 16-27; the head's slot 1 is phy 0 of its adapter.
    const std::string ea = expander("unitA.1");
    const std::string eb = expander("unitB.1");
    // "expander-" has 9 characters, so an expander-6:0 would give phy-6:0:18. Slot 3 is phy 16 + 3
    // - 1 = 18; slot 1 of unit B is phy 16.
    const std::string phyA = "phy-" + ea.substr(9) + ":18";
    const std::string phyB = "phy-" + eb.substr(9) + ":16";
    struct Case {
        std::string what;
        int kind;
        std::string disk;
        int rc;
        std::string want;
    } cases[] = {
        {"phy of an expander disk", 0, a3, 0, phyA},
        {"phy behind two expanders", 0, b1, 0, phyB},
        {"phy of a host disk", 0, head, 0, "phy-2:0"},
        {"expander of a disk", 1, a3, 0, ea},
        {"nearest expander", 1, b1, 0, eb},
        {"host of a host disk", 2, head, 0, "host2"},
        {"no expander above a host disk", 1, head, -1, ""},
        {"no host right above an expander disk", 2, a3, -1, ""},
        {"no such disk", 0, "sas999", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that each case starts from the same text, and a failing call
        // is seen to leave the buffer as it was.
        char buf[64] = "unchanged";
        EXPECT_EQ(TALVEnclosureSASSysfsAttrGetFromDisk(c.kind, c.disk.c_str(), buf, sizeof buf), c.rc);
        EXPECT_EQ(std::string(buf), c.rc == 0 ? c.want : "unchanged");
    }
    clear_log();
    char buf[64];
    // The logged pattern climbs five folders from the SCSI device: target, end device, port, the
    // expander or host, and the folder holding that one, where expander-* is matched. For a disk
    // on a host port that last folder holds host2 and no expander, so the match fails.
    EXPECT_EQ(TALVEnclosureSASSysfsAttrGetFromDisk(1, head.c_str(), buf, sizeof buf), -1);
    EXPECT_TRUE(
        has_line(log_text(), "enclosure_sas_sysfs_attr_get_from_disk",
                 "failed to use glob to find disk path:/sys/block/" + head + "/device/../../../../../expander-*"))
        << log_text();
    // Cut to the buffer, always terminated.
    char small[5];
    // "host2" needs six bytes with its terminator, so five bytes hold "host". The call still
    // returns 0: a cut name is not reported as a failure.
    EXPECT_EQ(TALVEnclosureSASSysfsAttrGetFromDisk(2, head.c_str(), small, sizeof small), 0);
    EXPECT_STREQ(small, "host");
}

TEST_F(DiskAttributes, AttributeKindsAndNamesOutsideTheTableAreRefused) {
    build(chain());
    const std::string head = disk("head slot 1");
    // Filled once and passed through both loops below, so the single comparison after them covers
    // each refused kind and name.
    char buf[64] = "unchanged";
    clear_log();
    for (int kind : {3, -1, 100}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(TALVEnclosureSASSysfsAttrGetFromDisk(kind, head.c_str(), buf, sizeof buf), -1);
    }
    // A kind outside 0 to 2 is turned down without a log line.
    EXPECT_EQ(log_text(), "");
    // A name that would make the pattern reach other disks or other folders.
    for (const char *name : {"sas*", "sas[12]", "sas?", "../block/sas1", "", "..", "sas1\\"}) {
        SCOPED_TRACE(name);
        TLIBCErrSetEx(0, "", 0);
        // The last name ends in a backslash, which in a glob pattern would escape the slash that
        // follows it.
        EXPECT_EQ(TALVEnclosureSASSysfsAttrGetFromDisk(0, name, buf, sizeof buf), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_STREQ(buf, "unchanged");
    EXPECT_EQ(TALVEnclosureSASSysfsAttrGetFromDisk(0, nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(TALVEnclosureSASSysfsAttrGetFromDisk(0, head.c_str(), nullptr, 8), -1);
    EXPECT_EQ(TALVEnclosureSASSysfsAttrGetFromDisk(0, head.c_str(), buf, 0), -1);
}

TEST_F(DiskAttributes, HostAndNearestExpander) {
    build(chain());
    struct Case {
        std::string what;
        std::string disk;
        std::string host;
        std::string expander;
    } cases[] = {
        {"one expander", disk("unitA slot 9"), "host6", expander("unitA.1")},
        {"two expanders give the nearer one", disk("unitB slot 1"), "host6", expander("unitB.1")},
        {"host port: no expander", disk("head slot 1"), "host2", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The stale text matters for the disk on a host port: having no expander is a success, and
        // the call must then write an empty string and not leave the old content for the caller to
        // take as a name.
        char host[64] = "stale";
        char exp[64] = "stale";
        EXPECT_EQ(TALVEncHostAndExpanderNameGetByDiskName(c.disk.c_str(), host, sizeof host, exp, sizeof exp), 0);
        EXPECT_EQ(std::string(host), c.host);
        EXPECT_EQ(std::string(exp), c.expander);
    }
}

// Failures come in two groups. A well-formed name that leads to no disk or no host is checked by
// its log line; null pointers, sizes of 0 or less and a name with slashes are checked by the bad
// parameter error.
TEST_F(DiskAttributes, HostAndExpanderFailures) {
    build(chain());
    char host[64], exp[64];
    clear_log();
    EXPECT_EQ(TALVEncHostAndExpanderNameGetByDiskName("sas999", host, sizeof host, exp, sizeof exp), -1);
    EXPECT_TRUE(
        has_line(log_text(), "enclosure_disk_host_expander_name_get", "failed to find realpath of /sys/block/sas999"))
        << log_text();

    // A block device that is not below a host (a multipath device) has no host.
    write_file("/sys/devices/virtual/block/sas77/dev", "254:0\n");
    // The link is relative, so it resolves from /sys/block to the folder just written and stays
    // below the test root. The real path is therefore found, and the call gets as far as looking
    // for a host in it.
    make_link("../devices/virtual/block/sas77", "/sys/block/sas77");
    EXPECT_EQ(TALVEncHostAndExpanderNameGetByDiskName("sas77", host, sizeof host, exp, sizeof exp), -1);
    EXPECT_TRUE(has_line(log_text(), "enclosure_disk_host_expander_name_get", "Failed to find sas77's host"))
        << log_text();

    const std::string d = disk("unitA slot 3");
    struct Case {
        const char *what;
        const char *disk;
        char *host;
        int hostSize;
        char *exp;
        int expSize;
    } cases[] = {
        {"no disk", nullptr, host, 64, exp, 64},
        {"no host buffer", d.c_str(), nullptr, 64, exp, 64},
        {"no expander buffer", d.c_str(), host, 64, nullptr, 64},
        {"empty host buffer", d.c_str(), host, 0, exp, 64},
        {"negative expander size", d.c_str(), host, 64, exp, -1},
        {"name climbing out", "../../etc", host, 64, exp, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(TALVEncHostAndExpanderNameGetByDiskName(c.disk, c.host, c.hostSize, c.exp, c.expSize), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

// The record in rec_ is shared by fill, the tests and TearDown, which frees it. A test that fills
// a second time has to free the first record itself.
class DiskIds : public DiskTest {
protected:
    void TearDown() override {
        TALVEnclosureInfoFree(rec_);
        DiskTest::TearDown();
    }
    // A model-2 record holding unit A's SATA and STP disks and unit B's SSP disk.
    void fill(bool dualHead) {
        talvsim::Topology t = chain();
        // Has to be set before build, which lays the appliance out from this topology.
        t.appliance.dual_head = dualHead;
        build(t);
        // A failing ASSERT leaves fill but not the test that called it, which is why the tests
        // check rec_ before using it.
        ASSERT_EQ(TALVEnclosureInfoInit(&rec_, 2), 0);
        // Entries are indexed by slot - 1, so slot 3 goes to index 2 and slot 9 to index 8. Disks
        // of two units are mixed in one record to have SATA, STP and SSP side by side.
        rec_->diskIds[2] = number("unitA slot 3");
        rec_->diskIds[8] = number("unitA slot 9");
        rec_->diskIds[0] = number("unitB slot 1");
    }
    // "sas12" gives 12. For an unknown label disk() returns "none", whose remainder "e" makes stoi
    // throw, so no made-up number gets into a record.
    int number(const std::string &label) const { return std::stoi(disk(label).substr(3)); }
    ENCLOSURE_INFO *rec_ = nullptr;
};

TEST_F(DiskIds, SataDisksHiddenOnlyWithTwoControllers) {
    for (bool dualHead : {false, true}) {
        SCOPED_TRACE(dualHead ? "two controllers" : "one controller");
        // Null on the first pass; on the second it releases the record of the first before fill
        // sets up another.
        TALVEnclosureInfoFree(rec_);
        rec_ = nullptr;
        fill(dualHead);
        ASSERT_NE(rec_, nullptr);
        // -7 marks entries the call has not written. The first 12 are replaced by the record's
        // ids, and the last two keep the mark, so writing beyond diskMax shows up.
        std::vector<int> want(14, -7);
        for (int i = 0; i < 12; ++i) want[static_cast<size_t>(i)] = rec_->diskIds[i];
        if (dualHead) want[2] = 0;     // the SATA disk
        std::vector<int> ids(14, -7);  // two entries past diskMax stay untouched
        EXPECT_EQ(TALVEnclosureDiskIdEnum(rec_, ids.data(), 14), 0);
        EXPECT_EQ(ids, want);
        EXPECT_NE(ids[8], 0);  // STP is not SATA
    }
}

TEST_F(DiskIds, ArgumentsAreChecked) {
    fill(true);
    ASSERT_NE(rec_, nullptr);
    int ids[12] = {};
    struct Case {
        const char *what;
        const ENCLOSURE_INFO *rec;
        int *ids;
        int count;
    } cases[] = {
        {"count one below diskMax", rec_, ids, 11},
        {"no record", nullptr, ids, 12},
        {"no array", rec_, nullptr, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(TALVEnclosureDiskIdEnum(c.rec, c.ids, c.count), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    // The record's first entry holds unit B's disk number, so a copy started before the arguments
    // were checked would show here.
    EXPECT_EQ(ids[0], 0);
}

TEST_F(DiskIds, APulledSataDiskKeepsItsId) {
    fill(true);
    ASSERT_NE(rec_, nullptr);
    // Its protocol can no longer be read: it is not known to be SATA.
    talvsim::pull_disk(root(), disk("unitA slot 3"));
    int ids[12] = {};
    EXPECT_EQ(TALVEnclosureDiskIdEnum(rec_, ids, 12), 0);
    // number() reads the labels kept from the build, which still know the disk after the pull.
    EXPECT_EQ(ids[2], number("unitA slot 3"));
}

TEST_F(DiskIds, OutOfMemoryFailsTheCopy) {
    fill(true);
    ASSERT_NE(rec_, nullptr);
    const int sata = rec_->diskIds[2];
    // With a 0 here, the check for a hidden disk at the end would pass without anything having
    // been hidden.
    ASSERT_NE(sata, 0);
    int ids[12];
    warm_logger();
    // Running out of memory must not be taken for an unreadable protocol: that would keep the SATA
    // disk's id, as for a pulled disk. The call has to fail as a whole instead.
    talvtest::run_out_of_memory({
        .call =
            [&] {
                // Refilled inside the call, so that the values checked after a success come from
                // that run and not from a failed one before it.
                for (int &i : ids) i = -7;
                return TALVEnclosureDiskIdEnum(rec_, ids, 12);
            },
        .failed =
            [](long, int rc) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
            },
        .succeeded =
            [&](int rc) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(ids[2], 0);
            },
    });
}

}  // namespace
