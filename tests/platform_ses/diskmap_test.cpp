// SMP phy tables and physical disk names of the disk-map stand-in.
#include <stdint.h>
#include <string.h>

#include <string>

#include "talvcore.h"
#include "talvdiskmap.h"
#include "talvtest.h"

namespace {

// Exercises the disk-map calls against files written below a test root. Expander tables in
// /dev/bsg are found by their SAS address, directly or through a by-address link, and come back as
// a linked list that the caller frees. Disk names are worked out from the device string alone.
// Both calls can be made to fail by a knob whose number is the use from which failures start.
constexpr uint64_t kAddress = 0x500605b0000272bfULL;

class DiskMapTest : public talvtest::RootedTest {};

// A plain copy of one phy entry, filled from raw bytes so that it can be compared without trusting
// the header's member order.
struct PhyRow {
    int32_t id;
    uint64_t address;
    int32_t peer;
    int32_t type;
};

// The fields at the byte offsets the callers rely on.
PhyRow read_raw(const TALV_SMP_PHY *phy) {
    // The address starts at byte 8, not 4, because the 8-byte value is aligned behind the 4-byte
    // id. Copying by offset makes a reordered or resized member show up as a wrong value.
    const auto *bytes = reinterpret_cast<const unsigned char *>(phy);
    PhyRow row;
    memcpy(&row.id, bytes + 0, sizeof row.id);
    memcpy(&row.address, bytes + 8, sizeof row.address);
    memcpy(&row.peer, bytes + 16, sizeof row.peer);
    memcpy(&row.type, bytes + 20, sizeof row.type);
    return row;
}

TEST_F(DiskMapTest, PhyTableComesInPhyOrderWithTheFixedLayout) {
    // The lines are deliberately out of order, and phy.10 tells numeric order from text order:
    // sorted as text, 10 would come before 2.
    write_file("/dev/bsg/expander-6:0",
               "sas_address=0x500605b0000272bf\n"
               "phy.2=0x500605b0000272c0 0 2\n"
               "phy.0=0x500605b0000272b4 4 1\n"
               "phy.10=0 0 0\n"
               "phy.1=0x5000c500a1b2c3d4 1 1\n");
    // The same expander seen through a second host: the first file in name order counts.
    write_file("/dev/bsg/expander-7:0", "sas_address=0x500605b0000272bf\nphy.0=0 0 0\n");
    // This file sorts before the other two but carries another address, so taking the first file
    // without comparing addresses would return the wrong table.
    write_file("/dev/bsg/expander-5:9", "sas_address=0x1\nphy.0=0x2 0 1\n");

    TALV_SMP_PHY *phys = nullptr;
    ASSERT_EQ(TALVSMPExpanderPhyEnum(kAddress, &phys), 0);
    const PhyRow expected[] = {
        {0, 0x500605b0000272b4ULL, 4, 1},
        {1, 0x5000c500a1b2c3d4ULL, 1, 1},
        {2, 0x500605b0000272c0ULL, 0, 2},
        {10, 0, 0, 0},
    };
    const TALV_SMP_PHY *p = phys;
    for (const auto &e : expected) {
        SCOPED_TRACE("phy " + std::to_string(e.id));
        ASSERT_NE(p, nullptr);
        PhyRow got = read_raw(p);
        EXPECT_EQ(got.id, e.id);
        EXPECT_EQ(got.address, e.address);
        EXPECT_EQ(got.peer, e.peer);
        EXPECT_EQ(got.type, e.type);
        // The link to the next entry is checked at byte 24 too, against the member the loop
        // follows.
        const TALV_SMP_PHY *next = nullptr;
        memcpy(&next, reinterpret_cast<const unsigned char *>(p) + 24, sizeof next);
        EXPECT_EQ(next, p->next);
        p = p->next;
    }
    // After the four expected rows the list must end, so a surplus entry fails here.
    EXPECT_EQ(p, nullptr);
    TALVSMPExpanderPhyFree(phys);
}

TEST_F(DiskMapTest, PhyTableFailures) {
    // The two NUL rows give explicit lengths, 45 and 47 bytes, to keep the text behind the NUL.
    // Their literals are split after \0; joined, the second would read \07 as a single octal
    // escape.
    struct Case {
        const char *what;
        std::string content;
    } cases[] = {
        {"no expander with that address", "sas_address=0x500605b0000272b0\nphy.0=0 0 0\n"},
        {"malformed phy line", "sas_address=0x500605b0000272bf\nphy.0=0x1 one 1\n"},
        {"missing field", "sas_address=0x500605b0000272bf\nphy.0=0x1 1\n"},
        {"phy listed twice", "sas_address=0x500605b0000272bf\nphy.0=0 0 0\nphy.0=0 0 0\n"},
        {"knob always", "sas_address=0x500605b0000272bf\nphy.0=0 0 0\nfail.TALVSMPExpanderPhyEnum=1\n"},
        // A damaged table: the digits before a NUL byte are not the whole field.
        {"NUL behind the table's address", std::string("sas_address=0x500605b0000272bf\0"
                                                       "9\nphy.0=0 0 0\n",
                                                       45)},
        {"NUL behind a phy number", std::string("sas_address=0x500605b0000272bf\nphy.0=0x1 4\0"
                                                "7 1\n",
                                                47)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("/dev/bsg/expander-6:0", c.content);
        // Starts as a non-null junk value, so the null check below proves that a failing call
        // resets the caller's pointer.
        TALV_SMP_PHY *phys = reinterpret_cast<TALV_SMP_PHY *>(&phys);
        EXPECT_LT(TALVSMPExpanderPhyEnum(kAddress, &phys), 0);
        EXPECT_EQ(phys, nullptr);
    }
    EXPECT_LT(TALVSMPExpanderPhyEnum(kAddress, nullptr), 0);
}

TEST_F(DiskMapTest, PhyTableKnobFromTheNthUse) {
    // With the knob at 2, the first use succeeds and the second and third fail. The counter kept
    // in the table file ends at 3, so failed calls are counted as well.
    write_file("/dev/bsg/expander-6:0", "sas_address=0x500605b0000272bf\nphy.0=0 0 0\nfail.TALVSMPExpanderPhyEnum=2\n");
    TALV_SMP_PHY *phys = nullptr;
    ASSERT_EQ(TALVSMPExpanderPhyEnum(kAddress, &phys), 0);
    ASSERT_NE(phys, nullptr);
    TALVSMPExpanderPhyFree(phys);
    EXPECT_LT(TALVSMPExpanderPhyEnum(kAddress, &phys), 0);
    EXPECT_LT(TALVSMPExpanderPhyEnum(kAddress, &phys), 0);
    EXPECT_NE(read_file("/dev/bsg/expander-6:0").find("uses.TALVSMPExpanderPhyEnum=3\n"), std::string::npos);
}

TEST_F(DiskMapTest, PhyTableThroughTheAddressLink) {
    write_file("/dev/bsg/expander-6:0", "sas_address=0x500605b0000272bf\nphy.0=0 0 0\n");
    write_file("/dev/bsg/expander-7:0", "sas_address=0x500605b0000272bf\nphy.0=0x5000c500a1b2c3d4 4 1\n");
    write_file("/dev/bsg/expander-8:0", "sas_address=0x500605b0000272c0\nphy.0=0x1 1 1\n");
    // The attached address of phy 0 tells which table answered: 0x5000c500a1b2c3d4 stands only in
    // expander-7:0, and 0 only in expander-6:0.
    struct Case {
        const char *what;
        const char *link;   // target of the address link, nullptr for none
        uint64_t attached;  // attached address of phy 0 in the table answered
    } cases[] = {
        {"the link decides between two tables of one address", "../expander-7:0", 0x5000c500a1b2c3d4ULL},
        {"no link: the first table in name order", nullptr, 0},
        {"a link to another address's table: the first table in name order", "../expander-8:0", 0},
        {"a dangling link: the first table in name order", "../expander-9:9", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the link of the previous row; otherwise the row without a link would still find
        // one.
        talvtest::remove_tree(path("/dev/bsg/by-address"));
        if (c.link != nullptr) make_link(c.link, "/dev/bsg/by-address/0x500605b0000272bf");
        TALV_SMP_PHY *phys = nullptr;
        ASSERT_EQ(TALVSMPExpanderPhyEnum(kAddress, &phys), 0);
        ASSERT_NE(phys, nullptr);
        EXPECT_EQ(phys->attachedSasAddress, c.attached);
        TALVSMPExpanderPhyFree(phys);
    }
    // The knob counts its uses in the table the link leads to.
    write_file("/dev/bsg/expander-7:0", "sas_address=0x500605b0000272bf\nphy.0=0 0 0\nfail.TALVSMPExpanderPhyEnum=2\n");
    talvtest::remove_tree(path("/dev/bsg/by-address"));
    make_link("../expander-7:0", "/dev/bsg/by-address/0x500605b0000272bf");
    TALV_SMP_PHY *phys = nullptr;
    ASSERT_EQ(TALVSMPExpanderPhyEnum(kAddress, &phys), 0);
    TALVSMPExpanderPhyFree(phys);
    EXPECT_LT(TALVSMPExpanderPhyEnum(kAddress, &phys), 0);
    EXPECT_NE(read_file("/dev/bsg/expander-7:0").find("uses.TALVSMPExpanderPhyEnum=2\n"), std::string::npos);
    // The table that was not used must stay byte for byte the same, without a use counter.
    EXPECT_EQ(read_file("/dev/bsg/expander-6:0"), "sas_address=0x500605b0000272bf\nphy.0=0 0 0\n");
}

TEST_F(DiskMapTest, PhysicalDiskNames) {
    write_file("/sys/block/sas12/dev", "8:0\n");
    write_file("/sys/block/sas1/dev", "8:16\n");
    write_file("/sys/block/nSas4/dev", "8:32\n");
    // What a name that climbs out of /sys/block would reach.
    write_file("/sys/etc/passwd", "x\n");
    // Makes the target of sas1/../x exist, so that row can only fail because of the name itself.
    write_file("/sys/block/x", "x\n");
    // A trailing p with digits is cut from sas and nSas names, so sas12p3 gives sas12, while
    // sas12p has no digits and stays whole.
    struct Case {
        const char *what;
        const char *device;
        int rc;
        const char *name;
    } cases[] = {
        {"device path", "/dev/sas12", 0, "sas12"},
        {"bare name", "sas12", 0, "sas12"},
        {"partition", "/dev/sas12p3", 0, "sas12"},
        {"native path partition", "nSas4p1", 0, "nSas4"},
        {"native path", "/dev/nSas4", 0, "nSas4"},
        // The name comes from the device name alone: a disk gone from sysfs still has one.
        {"disk gone from sysfs", "/dev/sas99", 0, "sas99"},
        {"bare name of a gone disk", "sas99", 0, "sas99"},
        {"partition of a gone disk", "sas99p1", 0, "sas99"},
        {"not a partition name", "sas12p", 0, "sas12p"},
        {"other device names stay whole", "/dev/sdb", 0, "sdb"},
        {"climbing out", "/dev/../etc/passwd", -1, ""},
        {"climbing inside", "sas1/../x", -1, ""},
        {"dot", ".", -1, ""},
        {"parent", "..", -1, ""},
        {"parent after the folder", "/dev/..", -1, ""},
        {"empty", "", -1, ""},
        {"only the folder", "/dev/", -1, ""},
        {"doubled slash", "/dev//sas12", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The preset text shows that a refused name leaves the caller's buffer untouched.
        char buf[16] = "unchanged";
        EXPECT_EQ(TALVDiskPhysicalDiskNameGet(c.device, buf, sizeof buf), c.rc);
        EXPECT_STREQ(buf, c.rc == 0 ? c.name : "unchanged");
    }
}

TEST_F(DiskMapTest, PhysicalDiskNameMustFitAndHonoursTheKnob) {
    write_file("/sys/block/sas12/dev", "8:0\n");
    char buf[16];
    // The name sas12 takes five characters plus the terminator: size 5 is refused with its own
    // error code and size 6 just fits.
    EXPECT_EQ(TALVDiskPhysicalDiskNameGet("/dev/sas12", buf, 5), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(TALVDiskPhysicalDiskNameGet("/dev/sas12", buf, 6), 0);
    EXPECT_STREQ(buf, "sas12");
    EXPECT_EQ(TALVDiskPhysicalDiskNameGet(nullptr, buf, 6), -1);
    EXPECT_EQ(TALVDiskPhysicalDiskNameGet("sas12", nullptr, 6), -1);

    // This call's knob sits in the shared faults file. At 2 the first use still answers and the
    // second fails; at 1 the first use already fails.
    write_file("/dev/talvsim.faults", "fail.TALVDiskPhysicalDiskNameGet=2\n");
    EXPECT_EQ(TALVDiskPhysicalDiskNameGet("/dev/sas12", buf, sizeof buf), 0);
    EXPECT_EQ(TALVDiskPhysicalDiskNameGet("/dev/sas12", buf, sizeof buf), -1);
    write_file("/dev/talvsim.faults", "fail.TALVDiskPhysicalDiskNameGet=1\n");
    EXPECT_EQ(TALVDiskPhysicalDiskNameGet("/dev/sas12", buf, sizeof buf), -1);
}

}  // namespace
