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

}  // namespace
