// Disk IDs and slot codes read from disk paths.
#include <gtest/gtest.h>

#include "talvcore.h"
#include "talvdiskmap.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

class DiskIdTest : public talvtest::RootedTest {};

TEST_F(DiskIdTest, DiskIdIsTheNumberOfTheBlockDeviceName) {
    struct Case {
        const char *what;
        const char *path;
        int rc, id;
    };
    const Case cases[] = {
        {"expander disk",
         "/sys/class/sas_expander/expander-6:0/device/port-6:0:0/end_device-6:0:0/target6:0:1/6:0:1:0/block:sas12", 0,
         12},
        {"native multipath path", "/sys/devices/x/6:0:1:0/block:nSas7", 0, 7},
        {"leading zeros are skipped", "/x/6:0:1:0/block:sas007", 0, 7},
        {"a name of letters only", "/x/6:0:1:0/block:sda", -1, 0},
        {"only zeros", "/x/6:0:1:0/block:sas0", -1, 0},
        {"empty last field", "/x/6:0:1:0/block:", -1, 0},
        {"no separator: the whole path is the field", "sas3", 0, 3},
        {"current kernel: the block folder's entry",
         "/sys/class/sas_expander/expander-6:0/device/port-6:0:0/end_device-6:0:0/target6:0:1/6:0:1:0/block/sas12", 0,
         12},
        {"current kernel: a non-zero LUN is not the disk", "/x/6:0:1:3/block/sas12", 0, 12},
        {"current kernel: native path", "/x/6:0:1:0/block/nSas7", 0, 7},
        {"current kernel: a name of letters only", "/x/6:0:1:0/block/sda", -1, 0},
        {"the block class entry", "/sys/block/sas5", 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int id = 0;
        EXPECT_EQ(TALVEnclosureDiskIdGetByPath(c.path, &id), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(id, c.id);
        }
    }
    int id = 0;
    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(TALVEnclosureDiskIdGetByPath(nullptr, &id), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(TALVEnclosureDiskIdGetByPath("/x/block:sas1", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(DiskIdTest, SlotCodeComesFromThePhyTheDiskIsAttachedTo) {
    const std::string disk =
        "/sys/class/sas_expander/expander-1:0/device/port-1:0:3/end_device-1:0:3/target1:0:4/1:0:4:0/block:sas4";
    write_file(disk + "/device/sas_address", "0x5000c50000000004\n");
    // Phy 24 of expander 8 reaches the disk (slot code 16); phy 25 an expander of the same address.
    TALV_SMP_PHY phys[3] = {};
    phys[0] = {20, 0x5000c50000000004ULL, 0, 2, &phys[1]};
    phys[1] = {24, 0x5000c50000000004ULL, 0, 1, &phys[2]};
    phys[2] = {25, 0x5000c50000000009ULL, 0, 1, nullptr};
    int code = 0;
    ASSERT_EQ(TALVEnclosureDiskIdxGetByPath(disk.c_str(), phys, &code, 8), 0) << log_text();
    EXPECT_EQ(code, 16);

    phys[1].attachedSasAddress = 0x5000c50000000005ULL;
    EXPECT_EQ(TALVEnclosureDiskIdxGetByPath(disk.c_str(), phys, &code, 8), -1);
    EXPECT_EQ(TALVEnclosureDiskIdxGetByPath("/x/1:0:9:0/block:sas9", phys, &code, 8), -1);
    EXPECT_TRUE(
        log_contains("TALVEnclosureSASAddressGet() failed. DiskAddressPath:/x/1:0:9:0/block:sas9/device/sas_address"))
        << log_text();
    EXPECT_EQ(TALVEnclosureDiskIdxGetByPath(disk.c_str(), nullptr, &code, 8), -1);
}

}  // namespace
