// The enumeration context: each file, expander listing and phy table read once per call and
// answered from memory after that, failures answered as they first came, and memory that runs out
// noted for the call to fail.
#include <errno.h>

#include <string>

#include "alloc.h"
#include "discovery/read_cache.h"
#include "talvcore.h"
#include "talvdiskmap.h"
#include "talvtest.h"

namespace {

using talv::discovery::ReadCache;

class ReadCacheTest : public talvtest::RootedTest {};

std::string line_of(ReadCache &e, const char *kpath, int *rc) {
    const char *text = nullptr;
    size_t len = 0;
    *rc = e.line(kpath, &text, &len);
    return *rc == 0 ? std::string(text, len) : std::string();
}

TEST_F(ReadCacheTest, EachFileIsReadOnce) {
    write_file("/sys/a", "0x5\nsecond\n");
    write_file("/sys/empty", "");
    ReadCache e;
    int rc = 1;
    EXPECT_EQ(line_of(e, "/sys/a", &rc), "0x5\n");
    EXPECT_EQ(rc, 0);
    // What the call read first is what it keeps answering.
    write_file("/sys/a", "0x6\n");
    EXPECT_EQ(line_of(e, "/sys/a", &rc), "0x5\n");
    EXPECT_EQ(line_of(e, "/sys/empty", &rc), "");
    EXPECT_EQ(rc, 0);
    line_of(e, "/sys/missing", &rc);
    EXPECT_EQ(rc, -ENOENT);
    write_file("/sys/missing", "now\n");
    line_of(e, "/sys/missing", &rc);
    EXPECT_EQ(rc, -ENOENT);
    // Many paths: the table grows and keeps every answer.
    for (int i = 0; i < 300; ++i) write_file("/sys/many/" + std::to_string(i), std::to_string(i) + "\n");
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 300; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(line_of(e, ("/sys/many/" + std::to_string(i)).c_str(), &rc), std::to_string(i) + "\n");
        }
    }
    EXPECT_FALSE(e.out_of_memory());
}

TEST_F(ReadCacheTest, ExpandersFoundByAddressInNameOrder) {
    write_file("/sys/class/sas_device/expander-7:0/sas_address", "0x500e0ec000020000\n");
    write_file("/sys/class/sas_device/expander-6:0/sas_address", "0x500e0ec000020000\n");
    write_file("/sys/class/sas_device/expander-6:1/sas_address", "garbage\n");
    write_file("/sys/class/sas_device/expander-6:2/other", "x\n");
    write_file("/sys/class/sas_device/end_device-6:0:1/sas_address", "0x5000c50000000001\n");
    ReadCache e;
    char name[64] = {};
    EXPECT_EQ(e.expander_by_address(0x500e0ec000020000ULL, name, sizeof name), 0);
    EXPECT_STREQ(name, "expander-6:0");
    EXPECT_EQ(e.expander_by_address(0x5000c50000000001ULL, name, sizeof name), -1);  // not an expander
    EXPECT_EQ(e.expander_by_address(0, name, sizeof name), -1);
    // Listed once: an expander that appears later is not seen by this call.
    write_file("/sys/class/sas_device/expander-8:0/sas_address", "0x500e0ec000030000\n");
    EXPECT_EQ(e.expander_by_address(0x500e0ec000030000ULL, name, sizeof name), -1);
    ReadCache fresh;
    EXPECT_EQ(fresh.expander_by_address(0x500e0ec000030000ULL, name, sizeof name), 0);
    EXPECT_STREQ(name, "expander-8:0");
}

TEST_F(ReadCacheTest, PhyTablesAreAskedForOnce) {
    // The table fails from its second use on: one context asks once, however often it is asked.
    write_file("/dev/bsg/expander-6:0", "sas_address=0x5\nphy.0=0x7 1 1\nfail.TALVSMPExpanderPhyEnum=2\n");
    ReadCache e;
    for (int i = 0; i < 3; ++i) {
        const TALV_SMP_PHY *phys = nullptr;
        ASSERT_EQ(e.smp_phys(0x5, &phys), 0);
        ASSERT_NE(phys, nullptr);
        EXPECT_EQ(phys->attachedSasAddress, 0x7u);
    }
    EXPECT_NE(read_file("/dev/bsg/expander-6:0").find("uses.TALVSMPExpanderPhyEnum=1\n"), std::string::npos);
    // A failure is answered again with the error state it left.
    const TALV_SMP_PHY *phys = nullptr;
    EXPECT_LT(e.smp_phys(0x9, &phys), 0);
    const int code = TLIBCErrGet();
    const int line = TLIBCErrorGetLine();
    EXPECT_NE(code, 0);
    TLIBCErrSetEx(0, "elsewhere", 1);
    EXPECT_LT(e.smp_phys(0x9, &phys), 0);
    EXPECT_EQ(phys, nullptr);
    EXPECT_EQ(TLIBCErrGet(), code);
    EXPECT_EQ(TLIBCErrorGetLine(), line);
}

TEST_F(ReadCacheTest, MemoryThatRunsOutIsNoted) {
    write_file("/sys/class/sas_device/expander-6:0/sas_address", "0x5\n");
    write_file("/sys/a", "text\n");
    for (long n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ReadCache e;
        talv::testing::fail_allocation(n);
        int rc = 0;
        line_of(e, "/sys/a", &rc);
        char name[64];
        int found = e.expander_by_address(0x5, name, sizeof name);
        talv::testing::fail_allocation(0);
        EXPECT_TRUE(rc == -ENOMEM || found == -1);
        EXPECT_TRUE(e.out_of_memory());
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
    }
}

// The disks of /sys/block by the folder they hang in, as the kernel links them.
class BlockDisksTest : public talvtest::RootedTest {
protected:
    static constexpr const char *kHost = "/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/host6";

    // A disk's /sys/block link to `place` below the host folder, and the place itself.
    void disk(const std::string &name, const std::string &place) {
        talvtest::make_dirs(path(std::string(kHost) + "/" + place));
        make_link("../devices/pci0000:00/0000:00:01.0/0000:01:00.0/host6/" + place, "/sys/block/" + name);
    }

    // "name@port/end_device/target/scsi" for each disk below `owner`, or "no answer".
    static std::string disks_of(ReadCache &e, const char *owner) {
        const ReadCache::BlockDisk *disks = nullptr;
        size_t count = 0;
        int rc = e.block_disks(owner, &disks, &count);
        if (rc != 1) return rc == 0 ? "no answer" : "error " + std::to_string(rc);
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            const ReadCache::BlockDisk &d = disks[i];
            EXPECT_STREQ(d.owner, owner);
            out += std::string(out.empty() ? "" : " ") + d.name + "@" + d.port + "/" + d.endDevice + "/" + d.target +
                   "/" + d.scsi;
        }
        return out;
    }

    void chain() {
        disk("sas3", "port-6:0/expander-6:0/port-6:0:9/end_device-6:0:9/target6:0:9/6:0:9:0/block/sas3");
        disk("sas2", "port-6:0/expander-6:0/port-6:0:10/end_device-6:0:10/target6:0:10/6:0:10:0/block/sas2");
        disk("nSas4", "port-6:0/expander-6:0/port-6:0:1/end_device-6:0:1/target6:0:1/6:0:1:0/block/nSas4");
        disk("sas1", "port-6:1/end_device-6:1/target6:0:0/6:0:0:0/block/sas1");
        // Deeper: below the expander behind expander-6:0, not directly below it.
        disk("sas7",
             "port-6:0/expander-6:0/port-6:0:0/expander-6:1/port-6:1:2/end_device-6:1:2/target6:0:12/6:0:12:0/"
             "block/sas7");
        talvtest::make_dirs(path("/sys/devices/virtual/block/sas9"));
        make_link("../devices/virtual/block/sas9", "/sys/block/sas9");  // a multipath device
        // A disk of another transport, in a folder of no port.
        disk("sda", "ata1/host0/target0:0:0/0:0:0:0/block/sda");
    }
};

TEST_F(BlockDisksTest, DisksByTheFolderTheyHangInInThePatternsOrder) {
    chain();
    ReadCache e;
    // Folder names in glob's order: "port-6:0:10" before "port-6:0:9".
    EXPECT_EQ(disks_of(e, "expander-6:0"),
              "nSas4@port-6:0:1/end_device-6:0:1/target6:0:1/6:0:1:0 "
              "sas2@port-6:0:10/end_device-6:0:10/target6:0:10/6:0:10:0 "
              "sas3@port-6:0:9/end_device-6:0:9/target6:0:9/6:0:9:0");
    EXPECT_EQ(disks_of(e, "expander-6:1"), "sas7@port-6:1:2/end_device-6:1:2/target6:0:12/6:0:12:0");
    EXPECT_EQ(disks_of(e, "host6"), "sas1@port-6:1/end_device-6:1/target6:0:0/6:0:0:0");
    EXPECT_EQ(disks_of(e, "expander-6:2"), "");
    EXPECT_EQ(disks_of(e, "host0"), "");  // no port folder above its disk
    // Listed once per call: a disk added later is not seen by this call.
    disk("sas5", "port-6:0/expander-6:0/port-6:0:5/end_device-6:0:5/target6:0:5/6:0:5:0/block/sas5");
    EXPECT_EQ(disks_of(e, "expander-6:0").find("sas5"), std::string::npos);
    ReadCache fresh;
    EXPECT_NE(disks_of(fresh, "expander-6:0").find("sas5@port-6:0:5/"), std::string::npos);
    EXPECT_FALSE(e.out_of_memory());
}

// Where the links cannot tell where every disk hangs, no folder is answered for and the callers
// walk the folders instead; a SCSI device that shows two disks leaves its own folder to the walk.
TEST_F(BlockDisksTest, NoAnswerWhereALinkCannotTell) {
    struct Case {
        const char *what;
        const char *name;
        const char *target;  // "" for a folder in place of a link
        const char *expander;
        const char *host;
    };
    const Case cases[] = {
        {"an entry that is no link", "sas8", "", "no answer", "no answer"},
        {"an absolute link", "sas8", "/sys/devices/pci0000:00/x/block/sas8", "no answer", "no answer"},
        {"a link that leads out of /sys/devices", "sas8", "../bus/scsi/devices/6:0:3:0/block/sas8", "no answer",
         "no answer"},
        {"a climb behind a name", "sas8", "../devices/pci0000:00/../pci0000:00/x/block/sas8", "no answer", "no answer"},
        {"a climb above the root", "sas8", "../../../devices/x/block/sas8", "no answer", "no answer"},
        {"a second disk in a SCSI device", "sas8",
         "../devices/pci0000:00/0000:00:01.0/0000:01:00.0/host6/port-6:0/expander-6:0/port-6:0:9/"
         "end_device-6:0:9/target6:0:9/6:0:9:0/block/sas8",
         "no answer", "sas1@port-6:1/end_device-6:1/target6:0:0/6:0:0:0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvtest::remove_tree(path("/sys"));
        chain();
        if (c.target[0] == '\0') {
            talvtest::make_dirs(path(std::string("/sys/block/") + c.name));
        } else {
            make_link(c.target, std::string("/sys/block/") + c.name);
        }
        ReadCache e;
        EXPECT_EQ(disks_of(e, "expander-6:0"), c.expander);
        EXPECT_EQ(disks_of(e, "host6"), c.host);
    }
    // No /sys/block at all: nothing is answered either.
    talvtest::remove_tree(path("/sys/block"));
    ReadCache e;
    EXPECT_EQ(disks_of(e, "host6"), "no answer");
}

TEST_F(BlockDisksTest, MemoryThatRunsOutIsNoted) {
    chain();
    for (long n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        ReadCache e;
        talv::testing::fail_allocation(n);
        const ReadCache::BlockDisk *disks = nullptr;
        size_t count = 0;
        const int rc = e.block_disks("expander-6:0", &disks, &count);
        talv::testing::fail_allocation(0);
        EXPECT_EQ(rc, -ENOMEM);
        EXPECT_TRUE(e.out_of_memory());
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
    }
}

}  // namespace
