// Enclosure-services expanders found in sysfs, and their device nodes.
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "ses_answers.h"
#include "talvcore.h"
#include "talvses.h"
#include "talvtest.h"

namespace {

constexpr int kDeviceError = 0x0400;  // the device did not answer

// Two hosts, so that the search has to cover more than one branch of the device tree. The expander
// folders are built below these paths.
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
    // A SCSI device below an end device of the device folder `dir`; `sg` empty for none, `disk`
    // the block device of a disk.
    void add_scsi(const std::string &dir, const std::string &port, const std::string &hctl, int type,
                  const std::string &sg, const std::string &disk = "") {
        const std::string end = dir + "/port-" + port + "/end_device-" + port;
        const std::string target = hctl.substr(0, hctl.rfind(':'));
        const std::string scsi = end + "/target" + target + "/" + hctl;
        write_file(scsi + "/type", std::to_string(type) + "\n");
        if (!disk.empty()) write_file(scsi + "/block/" + disk + "/dev", "8:0\n");
        if (!sg.empty()) {
            write_file(scsi + "/scsi_generic/" + sg + "/dev", "21:3\n");
            generic_.emplace_back(sg, scsi);
        }
    }
    // The class of the generic devices made so far (or only of `only`), as the kernel links it.
    void add_generic_class(const std::string &only = "") const {
        for (const auto &[sg, scsi] : generic_) {
            if (!only.empty() && sg != only) continue;
            make_link("../.." + scsi.substr(4) + "/scsi_generic/" + sg, "/sys/class/scsi_generic/" + sg);
        }
    }
    std::string scsi_dir(const std::string &sg) const {
        for (const auto &[name, scsi] : generic_) {
            if (name == sg) return scsi;
        }
        return "";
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
    void build_tree() {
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

    // expander-6:0 with two enclosure-services targets (the walk meets port-6:0:10 before
    // port-6:0:9), a second one behind the first in the same target, a disk with a generic node
    // ahead of them and a type-13 device without one; its child expander-6:1 with its own target;
    // expander-7:0 with a disk only; and a device on a host port.
    void build_two_targets() {
        const std::string e60 = kHost6 + "/port-6:0/expander-6:0";
        add_expander(e60, "expander-6:0");
        add_scsi(e60, "6:0:2", "6:0:2:0", 0, "sg2", "sas2");
        add_scsi(e60, "6:0:3", "6:0:3:0", 13, "");
        add_scsi(e60, "6:0:9", "6:0:9:0", 13, "sg4");
        add_scsi(e60, "6:0:10", "6:0:10:0", 13, "sg8");
        add_scsi(e60, "6:0:10", "6:0:10:1", 13, "sg9");
        const std::string e61 = e60 + "/port-6:0:5/expander-6:1";
        add_expander(e61, "expander-6:1");
        add_scsi(e61, "6:1:0", "6:0:20:0", 13, "sg5");
        const std::string e70 = kHost7 + "/port-7:0/expander-7:0";
        add_expander(e70, "expander-7:0");
        add_scsi(e70, "7:0:0", "7:0:1:0", 0, "sg1", "sas1");
        add_scsi(kHost6, "6:1", "6:0:0:0", 13, "sg0");
        add_generic_class();
    }

    // The answers of build_two_targets's tree.
    static talvtest::SesAnswers two_targets_answers() {
        talvtest::SesAnswers a;
        a.listRc = 0;
        a.listed = {"expander-6:0", "expander-6:1"};
        a.nodes = {{"expander-6:0", "sg8"}, {"expander-6:1", "sg5"}, {"expander-7:0", kNone}};
        return a;
    }
    static inline const std::string kNone = "-1 " + std::to_string(kDeviceError);

    std::vector<std::pair<std::string, std::string>> generic_;  // sgN, its SCSI device folder
};

TEST_F(SesEnumTest, ListsOnlyExpandersWithTheirOwnEnclosureTarget) {
    build_tree();
    // Walked from each expander's folder, then read from the generic devices' class.
    for (const char *how : {"walked", "listed"}) {
        SCOPED_TRACE(how);
        if (std::string(how) == "listed") add_generic_class();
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
}

TEST_F(SesEnumTest, NoExpandersIsAnEmptyList) {
    // No tree is built here: finding nothing is a success with an empty list and not an error.
    int rc = -2;
    EXPECT_TRUE(enumerate(&rc).empty());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(TALVSESExpanderEnum(nullptr), -1);
}

TEST_F(SesEnumTest, DeviceNodeOfEachExpander) {
    build_tree();
    constexpr int kDevice = kDeviceError;
    constexpr int kBad = TLIBC_ERR_BAD_PARAMETER;
    struct Case {
        const char *name;
        int rc;
        const char *node;  // or the error
        int error;
    } cases[] = {
        {"expander-6:0", 0, "sg3", 0},     {"expander-7:1", 0, "sg5", 0},
        {"expander-6:1", -1, "", kDevice}, {"expander-7:0", -1, "", kDevice},
        {"expander-7:2", -1, "", kDevice}, {"expander-9:9", -1, "", kDevice},
        {"expander-*", -1, "", kBad},      {"expander-6:0/../expander-7:1", -1, "", kBad},
        {"host6", -1, "", kBad},           {"", -1, "", kBad},
    };
    // Without a listing (a walk), then after a listing of the generic devices' class.
    for (const char *how : {"walked", "after a listing"}) {
        SCOPED_TRACE(how);
        if (std::string(how) != "walked") {
            add_generic_class();
            int rc = -2;
            ASSERT_EQ(enumerate(&rc).size(), 2u);
        }
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            char buf[32] = "unchanged";
            EXPECT_EQ(TALVSESExpanderDevNodeGet(c.name, buf, sizeof buf), c.rc);
            if (c.rc == 0) {
                EXPECT_STREQ(buf, c.node);
            } else {
                EXPECT_EQ(TLIBCErrGet(), c.error);
            }
        }
        char small[3];
        EXPECT_EQ(TALVSESExpanderDevNodeGet("expander-6:0", small, sizeof small), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(TALVSESExpanderDevNodeGet(nullptr, small, sizeof small), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

TEST_F(SesEnumTest, TheFirstOfSeveralTargetsInWalkOrder) {
    build_two_targets();
    EXPECT_EQ(talvtest::ses_answers(root()), two_targets_answers());
    EXPECT_EQ(talvtest::walked_answers(root()), two_targets_answers());
}

TEST_F(SesEnumTest, WhatTheClassCannotTellIsWalked) {
    build_two_targets();
    struct Case {
        const char *what;
        const char *sg;  // the class entry replaced
        bool folder;     // by a folder (a link that cannot be read), else by a link to nothing
    } cases[] = {
        {"the first target's link cannot be read", "sg8", true},
        {"a link of the child's target cannot be read", "sg5", true},
        {"a disk's link leads nowhere", "sg2", false},
        {"a host device's link leads below an expander, to nothing", "sg0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string entry = "/sys/class/scsi_generic/" + std::string(c.sg);
        ASSERT_EQ(::unlink(path(entry).c_str()), 0);
        if (c.folder) {
            write_file(entry + "/dev", "21:8\n");
        } else {
            make_link("../../devices/gone/expander-6:0/port-6:0:1/end_device-6:0:1/target6:0:1/6:0:1:0/scsi_generic/" +
                          std::string(c.sg),
                      entry);
        }
        EXPECT_EQ(talvtest::ses_answers(root()), two_targets_answers());
        talvtest::remove_tree(path(entry));
        add_generic_class(c.sg);
    }
}

TEST_F(SesEnumTest, AnExpanderTooDeepForSysfsFailsTheListing) {
    build_two_targets();
    add_expander(kHost7 + "/port-7:1/expander-7:3", "expander-7:3");  // no generic device below it
    for (const char *name : {"expander-6:1", "expander-7:3"}) {
        SCOPED_TRACE(name);
        // What the kernel shows of an expander too deep for it: its class link answers
        // "File name too long" (here: a link through a name longer than NAME_MAX).
        const std::string klink = "/sys/class/sas_expander/" + std::string(name);
        char kept[4096];
        ssize_t n = ::readlink(path(klink).c_str(), kept, sizeof kept - 1);
        ASSERT_GT(n, 0);
        ASSERT_EQ(::unlink(path(klink).c_str()), 0);
        make_link("../../devices/" + std::string(300, 'x'), klink);
        const talvtest::SesAnswers listed = talvtest::ses_answers(root());
        EXPECT_EQ(listed.listRc, -1);
        EXPECT_EQ(listed.nodes.at(name), kNone);
        EXPECT_EQ(talvtest::walked_answers(root()), listed);
        ASSERT_EQ(::unlink(path(klink).c_str()), 0);
        make_link(std::string(kept, static_cast<size_t>(n)), klink);
        EXPECT_EQ(talvtest::ses_answers(root()).listRc, 0);
    }
}

TEST_F(SesEnumTest, NodeMovedOrGoneSinceTheListing) {
    build_two_targets();
    int rc = -2;
    ASSERT_EQ(enumerate(&rc).size(), 2u);
    const std::string first = scsi_dir("sg8");
    struct Step {
        const char *what;
        std::string from, to;  // renamed (to "" removed)
        int rc;
        const char *node;
    } steps[] = {
        {"renumbered", first + "/scsi_generic/sg8", first + "/scsi_generic/sg12", 0, "sg12"},
        {"its port gone", first.substr(0, first.find("/end_device-")), "", 0, "sg4"},
        {"every target gone", scsi_dir("sg4"), "", -1, ""},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.to.empty()) {
            talvtest::remove_tree(path(s.from));
        } else {
            ASSERT_EQ(::rename(path(s.from).c_str(), path(s.to).c_str()), 0);
        }
        char buf[32] = "";
        EXPECT_EQ(TALVSESExpanderDevNodeGet("expander-6:0", buf, sizeof buf), s.rc);
        if (s.rc == 0) {
            EXPECT_STREQ(buf, s.node);
        } else {
            EXPECT_EQ(TLIBCErrGet(), kDeviceError);
        }
        char other[32] = "";
        EXPECT_EQ(TALVSESExpanderDevNodeGet("expander-6:1", other, sizeof other), 0);
        EXPECT_STREQ(other, "sg5");
    }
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

    // A lookup that a listing could answer still asks its knob first.
    add_generic_class();
    write_file("/dev/talvsim.faults", "");
    ASSERT_EQ(enumerate(&rc).size(), 2u);
    write_file("/dev/talvsim.faults", "fail.TALVSESExpanderDevNodeGet=1\n");
    EXPECT_EQ(TALVSESExpanderDevNodeGet("expander-6:0", buf, sizeof buf), -1);
    EXPECT_EQ(TLIBCErrGet(), kDeviceError);
    write_file("/dev/talvsim.faults", "fail.TALVSESExpanderEnum=1\n");
    EXPECT_TRUE(enumerate(&rc).empty());
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(TLIBCErrGet(), kDeviceError);
}

}  // namespace
