// Enclosure-services expanders found in sysfs, and their device nodes.
#include <string>
#include <vector>

#include "talvcore.h"
#include "talvses.h"
#include "talvtest.h"

namespace {

const std::string kHost6 = "/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/host6";
const std::string kHost7 = "/sys/devices/pci0000:00/0000:00:02.0/0000:02:00.0/host7";

class SesEnumTest : public talvtest::RootedTest {
protected:
    // An expander device folder `dir` named `name`, with its glue folder and class link.
    void add_expander(const std::string &dir, const std::string &name) const {
        const std::string glue = dir + "/sas_expander/" + name;
        write_file(glue + "/product_id", "SXP 36x12G       \n");
        make_link("../../../" + name, glue + "/device");
        make_link("../../" + glue.substr(5), "/sys/class/sas_expander/" + name);
    }
    // A SCSI device below an end device of the expander folder `dir`; `sg` empty for none.
    void add_scsi(const std::string &dir, const std::string &port, const std::string &hctl, int type,
                  const std::string &sg) const {
        const std::string end = dir + "/port-" + port + "/end_device-" + port;
        const std::string target = hctl.substr(0, hctl.rfind(':'));
        const std::string scsi = end + "/target" + target + "/" + hctl;
        write_file(scsi + "/type", std::to_string(type) + "\n");
        if (!sg.empty()) write_file(scsi + "/scsi_generic/" + sg + "/dev", "21:3\n");
    }
    std::vector<std::string> enumerate(int *rc) const {
        PTLIBC_SZLIST list = TLIBCSzListAlloc(4);
        std::vector<std::string> names;
        *rc = TALVSESExpanderEnum(&list);
        for (int i = 0; list != nullptr && i < list->nItem; ++i) names.emplace_back(TLIBCSzListGet(list, i));
        TLIBCSzListFree(list);
        return names;
    }

    // host6: expander-6:0 with its own enclosure target (sg3) and a disk, a child expander-6:1
    // with a disk only. host7: expander-7:0 with a disk only, its child expander-7:1 with an
    // enclosure target (sg5). host7 also has expander-7:2 whose type-13 device has no generic node.
    void build_tree() const {
        const std::string e60 = kHost6 + "/port-6:0/expander-6:0";
        add_expander(e60, "expander-6:0");
        add_scsi(e60, "6:0:0", "6:0:1:0", 0, "sg1");
        add_scsi(e60, "6:0:1", "6:0:2:0", 13, "sg3");
        const std::string e61 = e60 + "/port-6:0:5/expander-6:1";
        add_expander(e61, "expander-6:1");
        add_scsi(e61, "6:1:0", "6:0:3:0", 0, "sg2");

        const std::string e70 = kHost7 + "/port-7:0/expander-7:0";
        add_expander(e70, "expander-7:0");
        add_scsi(e70, "7:0:0", "7:0:1:0", 0, "sg4");
        const std::string e71 = e70 + "/port-7:0:3/expander-7:1";
        add_expander(e71, "expander-7:1");
        add_scsi(e71, "7:1:0", "7:0:2:0", 13, "sg5");
        const std::string e72 = kHost7 + "/port-7:1/expander-7:2";
        add_expander(e72, "expander-7:2");
        add_scsi(e72, "7:2:0", "7:0:3:0", 13, "");
    }
};

TEST_F(SesEnumTest, ListsOnlyExpandersWithTheirOwnEnclosureTarget) {
    build_tree();
    int rc = -2;
    std::vector<std::string> names = enumerate(&rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(names, (std::vector<std::string>{"expander-6:0", "expander-7:1"}));

    PTLIBC_SZLIST fresh = nullptr;
    ASSERT_EQ(TALVSESExpanderEnum(&fresh), 0);
    ASSERT_NE(fresh, nullptr) << "a missing list is allocated";
    EXPECT_EQ(fresh->nItem, 2);
    TLIBCSzListFree(fresh);
}

TEST_F(SesEnumTest, NoExpandersIsAnEmptyList) {
    int rc = -2;
    EXPECT_TRUE(enumerate(&rc).empty());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(TALVSESExpanderEnum(nullptr), -1);
}

TEST_F(SesEnumTest, DeviceNodeOfEachExpander) {
    build_tree();
    struct Case {
        const char *name;
        int rc;
        const char *node;
    } cases[] = {
        {"expander-6:0", 0, "sg3"}, {"expander-7:1", 0, "sg5"},
        {"expander-6:1", -1, ""},   {"expander-7:0", -1, ""},
        {"expander-7:2", -1, ""},   {"expander-9:9", -1, ""},
        {"expander-*", -1, ""},     {"expander-6:0/../expander-7:1", -1, ""},
        {"host6", -1, ""},          {"", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[32] = "unchanged";
        EXPECT_EQ(TALVSESExpanderDevNodeGet(c.name, buf, sizeof buf), c.rc);
        if (c.rc == 0) {
            EXPECT_STREQ(buf, c.node);
        }
    }
    char small[3];
    EXPECT_EQ(TALVSESExpanderDevNodeGet("expander-6:0", small, sizeof small), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(TALVSESExpanderDevNodeGet(nullptr, small, sizeof small), -1);
}

TEST_F(SesEnumTest, KnobsComeFromTheFaultsFile) {
    build_tree();
    int rc = 0;
    write_file("/dev/talvsim.faults", "fail.TALVSESExpanderEnum=1\n");
    enumerate(&rc);
    EXPECT_EQ(rc, -1);

    write_file("/dev/talvsim.faults", "fail.TALVSESExpanderDevNodeGet=2\n");
    char buf[32];
    EXPECT_EQ(TALVSESExpanderDevNodeGet("expander-6:0", buf, sizeof buf), 0);
    EXPECT_EQ(TALVSESExpanderDevNodeGet("expander-6:0", buf, sizeof buf), -1);
    EXPECT_EQ(enumerate(&rc).size(), 2u) << "another call's knob";
    EXPECT_EQ(rc, 0);
    EXPECT_NE(read_file("/dev/talvsim.faults").find("uses.TALVSESExpanderDevNodeGet=2\n"), std::string::npos);
}

}  // namespace
