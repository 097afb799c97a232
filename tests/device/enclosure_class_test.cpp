// The kernel's enclosure class on a virtual appliance shows what the library set: an LED or a
// slot's power changed through enclosure services reads back from the slot's component folder
// (`fault`, `locate`, `power_status`), and that component is the one linked to the slot's disk.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>

#include <string>

#include "appliances.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

class EnclosureClassTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        talvtest::build_appliance(talvtest::load_example("u15-dual-link.json"), root());
        ASSERT_EQ(TALVEnclosureListEnum(&list_), 0) << log_text();
        for (ENCLOSURE_LIST *n = list_; n != nullptr && rec_ == nullptr; n = n->next) {
            if (n->info->isPseudo == 0 && n->info->expanderInfoList != nullptr) rec_ = n->info;
        }
        ASSERT_NE(rec_, nullptr) << "an enclosure with enclosure services";
    }
    void TearDown() override {
        TALVEnclosureListFree(list_);
        RootedTest::TearDown();
    }

    // Kernel path of the component folder of slot `order`, as the first expander serving the
    // slot (the one the library addresses) numbers it: its element N + 1 is component N.
    std::string component(int order) const {
        for (const EXPANDER_INFO *x = rec_->expanderInfoList; x != nullptr; x = x->next) {
            int element = TALVEnclosureDiskOrderToArrayElementIndex(x->expanderId, order);
            if (element == -1) continue;
            std::string cls = "/sys/class/scsi_generic/" + std::string(x->devNode) + "/device/enclosure/";
            return cls + enclosure_name(x->devNode) + "/" + std::to_string(element - 1);
        }
        ADD_FAILURE() << "no expander serves slot " << order;
        return "";
    }
    // The enclosure class device of an enclosure-services node: the SCSI device's own name.
    std::string enclosure_name(const char *node) const {
        std::string dev = real("/sys/class/scsi_generic/" + std::string(node) + "/device");
        return dev.substr(dev.rfind('/') + 1);
    }
    std::string real(const std::string &kpath) const {
        char buf[PATH_MAX];
        return ::realpath(path(kpath).c_str(), buf) != nullptr ? std::string(buf) : std::string("(none)");
    }

    ENCLOSURE_LIST *list_ = nullptr;
    ENCLOSURE_INFO *rec_ = nullptr;
};

TEST_F(EnclosureClassTest, LedAndPowerOfASlotReadBackFromItsComponent) {
    struct Case {
        const char *what;
        int order, status;
        int (*set)(ENCLOSURE_INFO *, int, int);
        const char *fault, *locate;
    };
    const Case cases[] = {
        {"on", 3, 1, TALVEnclosureSESDiskLedSet, "0\n", "1\n"},
        {"fault", 3, 2, TALVEnclosureSESDiskLedSet, "1\n", "0\n"},
        {"off again", 3, 0, TALVEnclosureSESDiskLedSet, "0\n", "0\n"},
        {"forced on", 7, 1, TALVEnclosureSESDiskLedSetForce, "0\n", "1\n"},
        {"fault on the last slot", 12, 2, TALVEnclosureDiskLedSet, "1\n", "0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string comp = component(c.order);
        std::string neighbour = component(c.order == 1 ? 2 : c.order - 1);
        ASSERT_EQ(c.set(rec_, c.order, c.status), 0) << log_text();
        EXPECT_EQ(read_file(comp + "/fault"), c.fault);
        EXPECT_EQ(read_file(comp + "/locate"), c.locate);
        EXPECT_EQ(read_file(neighbour + "/fault") + read_file(neighbour + "/locate"), "0\n0\n") << "only that slot";
        // The component is the slot's: where a disk sits it links to the disk's SCSI device (the
        // one of the slot's disk), which links back; an empty slot has no device.
        bool occupied = rec_->diskIds[c.order - 1] != 0;
        EXPECT_EQ(read_file(comp + "/status"), occupied ? "OK\n" : "not installed\n");
        std::string number = comp.substr(comp.rfind('/') + 1);
        if (occupied) {
            EXPECT_EQ(real(comp + "/device/enclosure_device:" + number), real(comp));
            std::string disk = "/sys/block/sas" + std::to_string(rec_->diskIds[c.order - 1]) + "/device";
            EXPECT_EQ(real(comp + "/device/wwid"), real(disk + "/wwid")) << "the slot's own disk";
        } else {
            EXPECT_EQ(real(comp + "/device"), "(none)");
        }
    }
    for (int status : {0, 1, 0}) {
        SCOPED_TRACE("power " + std::to_string(status));
        EXPECT_GE(TALVEnclosureSESDiskPowerSet(rec_, 5, status), 0) << log_text();
        EXPECT_EQ(read_file(component(5) + "/power_status"), status != 0 ? "on\n" : "off\n");
        EXPECT_EQ(read_file(component(6) + "/power_status"), "on\n");
    }
}

}  // namespace
